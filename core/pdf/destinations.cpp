#include "core/pdf/destinations.hpp"

#include <unordered_set>

namespace velmar {

std::vector<std::pair<const Object*, const Object*>> tree_entries(const Document& doc, const Object* root,
                                                                  std::string_view leaves) {
  std::vector<std::pair<const Object*, const Object*>> out;
  std::vector<const Object*> work{root};
  std::unordered_set<const Object*> seen;
  while (!work.empty()) {
    const Object* node = work.back();
    work.pop_back();
    if (!node || !seen.insert(node).second) continue;
    const Dict* d = node->as_dict();
    if (!d) continue;
    if (const Object* pairs = doc.resolve_entry(*d, leaves); pairs && pairs->as_array()) {
      const Array& a = *pairs->as_array();
      for (std::size_t i = 0; i + 1 < a.size(); i += 2)
        if (const Object* k = doc.resolve(a[i])) out.emplace_back(k, &a[i + 1]);
    }
    if (const Object* kids = doc.resolve_entry(*d, "Kids"); kids && kids->as_array())
      for (auto it = kids->as_array()->rbegin(); it != kids->as_array()->rend(); ++it) work.push_back(doc.resolve(*it));
  }
  return out;
}

std::vector<std::pair<const Object*, const Object*>> name_tree_entries(const Document& doc, const Object* root) {
  auto out = tree_entries(doc, root, "Names");
  std::erase_if(out, [](const auto& e) { return !e.first->as_string(); });
  return out;
}

const Object* dests_tree(const Document& doc, const Dict& cat) {
  const Object* names = doc.resolve_entry(cat, "Names");
  return names && names->as_dict() ? doc.resolve_entry(*names->as_dict(), "Dests") : nullptr;
}

std::optional<ObjectRef> explicit_dest_page(const Document& doc, const Object& dest) {
  const Object* d = doc.resolve(dest);
  if (d && d->as_dict()) d = doc.resolve_entry(*d->as_dict(), "D");
  const Array* a = d ? d->as_array() : nullptr;
  if (!a || a->empty() || !(*a)[0].as_ref()) return std::nullopt;
  return *(*a)[0].as_ref();
}

std::optional<ObjectRef> Destinations::page_of(const Object& dest) {
  const Object* d = doc_.resolve(dest);
  if (!d) return std::nullopt;
  std::string key;
  if (auto* s = d->as_string()) key = s->bytes;
  else if (auto* n = d->as_name()) key = n->bytes;
  if (!d->as_string() && !d->as_name()) return explicit_dest_page(doc_, *d);
  load();
  auto it = named_.find(key);
  return it == named_.end() ? std::nullopt : explicit_dest_page(doc_, *it->second);
}

std::optional<ObjectRef> Destinations::page_of_action(const Object& action) {
  const Object* a = doc_.resolve(action);
  const Dict* d = a ? a->as_dict() : nullptr;
  if (!d) return std::nullopt;
  const Object* s = doc_.resolve_entry(*d, "S");
  const Object* dest = d->get("D");
  return s && s->is_name("GoTo") && dest ? page_of(*dest) : std::nullopt;
}

void Destinations::load() {
  if (loaded_) return;
  loaded_ = true;
  const Dict* cat = doc_.catalog();
  if (!cat) return;
  if (const Object* old = doc_.resolve_entry(*cat, "Dests"); old && old->as_dict())
    for (const auto& [k, v] : old->as_dict()->entries()) named_.emplace(k, &v);
  if (const Object* tree = dests_tree(doc_, *cat))
    for (const auto& [k, v] : name_tree_entries(doc_, tree)) named_.emplace(k->as_string()->bytes, v);
}

}  // namespace velmar
