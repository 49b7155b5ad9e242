#include "core/pdf/outline.hpp"

#include <unordered_map>
#include <unordered_set>

namespace velmar {

namespace {

// The key-value pairs of a name tree in order (Kids left to right), each node once.
std::vector<std::pair<const Object*, const Object*>> name_tree_entries(const Document& doc, const Object* root) {
  std::vector<std::pair<const Object*, const Object*>> out;
  std::vector<const Object*> work{root};
  std::unordered_set<const Object*> seen;
  while (!work.empty()) {
    const Object* node = work.back();
    work.pop_back();
    if (!node || !seen.insert(node).second) continue;
    const Dict* d = node->as_dict();
    if (!d) continue;
    if (const Object* pairs = doc.resolve_entry(*d, "Names"); pairs && pairs->as_array()) {
      const Array& a = *pairs->as_array();
      for (std::size_t i = 0; i + 1 < a.size(); i += 2)
        if (const Object* k = doc.resolve(a[i]); k && k->as_string()) out.emplace_back(k, &a[i + 1]);
    }
    if (const Object* kids = doc.resolve_entry(*d, "Kids"); kids && kids->as_array())
      for (auto it = kids->as_array()->rbegin(); it != kids->as_array()->rend(); ++it) work.push_back(doc.resolve(*it));
  }
  return out;
}

// The Dests tree of the catalogue's Names dictionary.
const Object* dests_tree(const Document& doc, const Dict& cat) {
  const Object* names = doc.resolve_entry(cat, "Names");
  return names && names->as_dict() ? doc.resolve_entry(*names->as_dict(), "Dests") : nullptr;
}

// The page an explicit destination (an array, or a dictionary holding it under D) shows.
std::optional<ObjectRef> explicit_dest_page(const Document& doc, const Object& dest) {
  const Object* d = doc.resolve(dest);
  if (d && d->as_dict()) d = doc.resolve_entry(*d->as_dict(), "D");
  const Array* a = d ? d->as_array() : nullptr;
  if (!a || a->empty() || !(*a)[0].as_ref()) return std::nullopt;
  return *(*a)[0].as_ref();
}

// Named destinations, read once on first use.
class Destinations {
 public:
  explicit Destinations(const Document& doc) : doc_(doc) {}

  std::optional<ObjectRef> page_of(const Object& dest) {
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

 private:
  void load() {
    if (loaded_) return;
    loaded_ = true;
    const Dict* cat = doc_.catalog();
    if (!cat) return;
    if (const Object* old = doc_.resolve_entry(*cat, "Dests"); old && old->as_dict())
      for (const auto& [k, v] : old->as_dict()->entries()) named_.emplace(k, &v);
    if (const Object* tree = dests_tree(doc_, *cat))
      for (const auto& [k, v] : name_tree_entries(doc_, tree)) named_.emplace(k->as_string()->bytes, v);
  }

  const Document& doc_;
  bool loaded_ = false;
  std::unordered_map<std::string, const Object*> named_;
};

}  // namespace

std::vector<OutlineItem> read_outline(const Document& doc) {
  std::vector<OutlineItem> items;
  const Dict* cat = doc.catalog();
  const Object* root = cat ? doc.resolve_entry(*cat, "Outlines") : nullptr;
  if (!root || !root->as_dict()) return items;
  Destinations dests(doc);
  std::unordered_set<ObjectRef, ObjectRefHash> seen;
  // (item, level); Next is pushed before First so that children come first.
  std::vector<std::pair<ObjectRef, unsigned>> stack;
  if (const Object* first = root->as_dict()->get("First"); first && first->as_ref()) stack.push_back({*first->as_ref(), 1});
  while (!stack.empty() && items.size() < kMaxOutlineItems) {
    auto [ref, level] = stack.back();
    stack.pop_back();
    if (!seen.insert(ref).second) continue;
    const Object* obj = doc.get(ref);
    const Dict* d = obj ? obj->as_dict() : nullptr;
    if (!d) continue;
    OutlineItem item;
    item.level = level;
    if (const Object* t = doc.resolve_entry(*d, "Title"); t && t->as_string())
      item.title = text_string_to_utf8(t->as_string()->bytes);
    const Object* dest = d->get("Dest");
    if (!dest) {
      const Object* action = doc.resolve_entry(*d, "A");
      const Dict* a = action ? action->as_dict() : nullptr;
      const Object* s = a ? doc.resolve_entry(*a, "S") : nullptr;
      if (s && s->is_name("GoTo")) dest = a->get("D");
    }
    if (dest) item.page = dests.page_of(*dest);
    items.push_back(std::move(item));
    if (const Object* next = d->get("Next"); next && next->as_ref()) stack.push_back({*next->as_ref(), level});
    if (const Object* first = d->get("First"); first && first->as_ref()) stack.push_back({*first->as_ref(), level + 1});
  }
  return items;
}

void keep_destinations_to(Document& out, const Document& from,
                          const std::unordered_set<ObjectRef, ObjectRefHash>& pages) {
  const Dict* cat = from.catalog();
  if (!cat) return;
  auto kept = [&](const Object& dest) {
    auto page = explicit_dest_page(from, dest);
    return !page || pages.count(*page) > 0;
  };
  std::optional<Dict> dests;
  if (const Object* old = from.resolve_entry(*cat, "Dests"); old && old->as_dict()) {
    Dict d;
    for (const auto& [k, v] : old->as_dict()->entries())
      if (kept(v)) d.set(k, v);
    if (d.size() < old->as_dict()->size()) dests = std::move(d);
  }
  std::optional<Array> pairs;
  if (const Object* tree = dests_tree(from, *cat)) {
    const auto entries = name_tree_entries(from, tree);
    Array a;
    for (const auto& [k, v] : entries)
      if (kept(*v)) {
        a.push_back(*k);
        a.push_back(*v);
      }
    if (a.size() < 2 * entries.size()) pairs = std::move(a);
  }
  std::optional<Dict> names;
  if (pairs) names = *from.resolve_entry(*cat, "Names")->as_dict();  // copied before `out` changes

  Dict* out_cat = out.catalog();
  if (!out_cat) return;
  if (dests) out_cat->set("Dests", std::move(*dests));
  if (names) {
    Dict node;
    node.set("Names", std::move(*pairs));
    names->set("Dests", out.add(std::move(node)));
    out_cat->set("Names", std::move(*names));
  }
}

std::optional<ObjectRef> build_outline(Document& doc, const std::vector<Bookmark>& bookmarks) {
  const std::size_t n = bookmarks.size();
  if (n == 0) return std::nullopt;
  const ObjectRef root = doc.next_ref();
  std::vector<ObjectRef> refs(n);
  for (auto& r : refs) r = doc.next_ref();

  std::vector<std::vector<std::size_t>> kids(n);
  std::vector<std::size_t> top;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = bookmarks[i].parent;
    (p && *p < i ? kids[*p] : top).push_back(i);
  }
  std::vector<std::int64_t> descendants(n, 0);
  for (std::size_t i = n; i-- > 0;)
    if (const auto& p = bookmarks[i].parent; p && *p < i) descendants[*p] += 1 + descendants[i];

  auto link_siblings = [&](const std::vector<std::size_t>& list, ObjectRef parent) {
    for (std::size_t k = 0; k < list.size(); ++k) {
      const std::size_t i = list[k];
      const Bookmark& b = bookmarks[i];
      Dict d;
      d.set("Title", utf8_to_text_string(b.title));
      d.set("Parent", parent);
      if (k > 0) d.set("Prev", refs[list[k - 1]]);
      if (k + 1 < list.size()) d.set("Next", refs[list[k + 1]]);
      if (!kids[i].empty()) {
        d.set("First", refs[kids[i].front()]);
        d.set("Last", refs[kids[i].back()]);
        d.set("Count", descendants[i]);
      }
      d.set("C", Array{b.color[0], b.color[1], b.color[2]});
      d.set("F", b.flags);
      Dict action;
      action.set("S", name("GoTo"));
      action.set("D", Array{b.page, name("Fit")});
      d.set("A", std::move(action));
      doc.set(refs[i], std::move(d));
    }
  };
  link_siblings(top, root);
  for (std::size_t i = 0; i < n; ++i)
    if (!kids[i].empty()) link_siblings(kids[i], refs[i]);

  Dict r;
  r.set("Type", name("Outlines"));
  r.set("First", refs[top.front()]);
  r.set("Last", refs[top.back()]);
  r.set("Count", static_cast<std::int64_t>(n));
  doc.set(root, std::move(r));
  return root;
}

}  // namespace velmar
