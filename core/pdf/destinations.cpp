/*
 * Finds the arrays and pages that destinations lead to, whether they are written out or given by
 * name, and rewrites named ones in place. Destinations gathers the names from both places in the
 * catalogue into one map on the first lookup of a name and answers from it afterwards. The map
 * holds pointers into the document, so the document has to outlive it. The rewriting walks the
 * document's objects one by one and resolves names through that same map.
 */
#include "core/pdf/destinations.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace velmar {

// Walks depth first with its own stack instead of recursion, so a deeply nested tree does not use
// up the call stack. A null root gives an empty result.
std::vector<std::pair<const Object*, const Object*>> tree_entries(const Document& doc, const Object* root,
                                                                  std::string_view leaves) {
  std::vector<std::pair<const Object*, const Object*>> out;
  std::vector<const Object*> work{root};
  std::unordered_set<const Object*> seen;
  while (!work.empty()) {
    const Object* node = work.back();
    work.pop_back();
    // The seen set ends a walk through Kids that lead back to a node already visited.
    if (!node || !seen.insert(node).second) continue;
    const Dict* d = node->as_dict();
    if (!d) continue;
    if (const Object* pairs = doc.resolve_entry(*d, leaves); pairs && pairs->as_array()) {
      const Array& a = *pairs->as_array();
      // A last key without a value is dropped: five elements give the pairs (0,1) and (2,3).
      for (std::size_t i = 0; i + 1 < a.size(); i += 2)
        if (const Object* k = doc.resolve(a[i])) out.emplace_back(k, &a[i + 1]);
    }
    // Pushed in reverse because the stack pops the last one first: for Kids [A B C], A is popped
    // next and its whole subtree comes before B.
    if (const Object* kids = doc.resolve_entry(*d, "Kids"); kids && kids->as_array())
      for (auto it = kids->as_array()->rbegin(); it != kids->as_array()->rend(); ++it) work.push_back(doc.resolve(*it));
  }
  return out;
}

// Callers such as load() use the key's as_string() without a check, which relies on this filter.
std::vector<std::pair<const Object*, const Object*>> name_tree_entries(const Document& doc, const Object* root) {
  auto out = tree_entries(doc, root, "Names");
  std::erase_if(out, [](const auto& e) { return !e.first->as_string(); });
  return out;
}

const Object* dests_tree(const Document& doc, const Dict& cat) {
  const Object* names = doc.resolve_entry(cat, "Names");
  return names && names->as_dict() ? doc.resolve_entry(*names->as_dict(), "Dests") : nullptr;
}

namespace {

// The first element is tested as stored, not resolved, because the reference itself identifies the
// page. A page given as a number yields nothing.
std::optional<ObjectRef> first_page(const Array* a) {
  if (!a || a->empty() || !(*a)[0].as_ref()) return std::nullopt;
  return *(*a)[0].as_ref();
}

}  // namespace

// A name or string under D gives null here; it is not looked up, so no chain of names is followed.
const Array* explicit_dest(const Document& doc, const Object& dest) {
  const Object* d = doc.resolve(dest);
  if (d && d->as_dict()) d = doc.resolve_entry(*d->as_dict(), "D");
  return d ? d->as_array() : nullptr;
}

std::optional<ObjectRef> explicit_dest_page(const Document& doc, const Object& dest) {
  return first_page(explicit_dest(doc, dest));
}

Array destination_view(const Document& doc, const Array& dest) {
  static constexpr std::pair<std::string_view, std::size_t> kViews[] = {
      {"XYZ", 3}, {"Fit", 0}, {"FitH", 1}, {"FitV", 1}, {"FitR", 4}, {"FitB", 0}, {"FitBH", 1}, {"FitBV", 1}};
  if (dest.size() < 2) return {};
  const Object* kind = doc.resolve(dest[1]);
  const Name* n = kind ? kind->as_name() : nullptr;
  const auto view = n ? std::find_if(std::begin(kViews), std::end(kViews), [&](const auto& v) { return v.first == n->bytes; })
                      : std::end(kViews);
  // The size must be the page, the kind and exactly the operands: [page /XYZ 10 20 null] has 2 + 3
  // elements and gives [/XYZ 10 20 null], while [page /FitH] lacks one and gives an empty array.
  if (view == std::end(kViews) || dest.size() != 2 + view->second) return {};
  Array out{*kind};
  for (std::size_t i = 2; i < dest.size(); ++i) {
    const Object* o = doc.resolve(dest[i]);
    if (!o || !(o->is_null() || o->as_number())) return {};
    out.push_back(*o);
  }
  return out;
}

const Array* Destinations::target_of(const Object& dest) {
  const Object* d = doc_.resolve(dest);
  if (!d) return nullptr;
  std::string key;
  if (auto* s = d->as_string()) key = s->bytes;
  else if (auto* n = d->as_name()) key = n->bytes;
  else return explicit_dest(doc_, *d);
  // Put off until a name is met, so explicit destinations do not cost a reading of the trees.
  // Strings and names share one map and are matched by their bytes alone.
  load();
  auto it = named_.find(key);
  return it == named_.end() ? nullptr : explicit_dest(doc_, *it->second);
}

const Array* Destinations::target_of_action(const Object& action) {
  const Object* a = doc_.resolve(action);
  const Dict* d = a ? a->as_dict() : nullptr;
  if (!d) return nullptr;
  const Object* s = doc_.resolve_entry(*d, "S");
  const Object* dest = d->get("D");
  return s && s->is_name("GoTo") && dest ? target_of(*dest) : nullptr;
}

std::optional<ObjectRef> Destinations::page_of(const Object& dest) { return first_page(target_of(dest)); }

std::optional<ObjectRef> Destinations::page_of_action(const Object& action) {
  return first_page(target_of_action(action));
}

// True also when the value under the name is no usable destination; target() relies on this to
// tell a broken definition from a missing one.
bool Destinations::defines(const std::string& name) {
  load();
  return named_.count(name) > 0;
}

void Destinations::load() {
  if (loaded_) return;
  // Set before the work, so a document without a catalogue is not tried again.
  loaded_ = true;
  const Dict* cat = doc_.catalog();
  if (!cat) return;
  if (const Object* old = doc_.resolve_entry(*cat, "Dests"); old && old->as_dict())
    for (const auto& [k, v] : old->as_dict()->entries()) named_.emplace(k, &v);
  // emplace keeps the first value of a key, so the Dests dictionary wins over the tree, and an
  // earlier pair of the tree over a later one.
  if (const Object* tree = dests_tree(doc_, *cat))
    for (const auto& [k, v] : name_tree_entries(doc_, tree)) named_.emplace(k->as_string()->bytes, v);
}

// The suffix goes on the original name each time: with "a" and "a-2" taken the result is "a-3".
// The loop ends only when `taken` answers false.
std::string free_name(const std::string& name, const std::function<bool(const std::string&)>& taken) {
  std::string free = name;
  for (unsigned n = 2; taken(free); ++n) free = name + "-" + std::to_string(n);
  return free;
}

namespace {

// What make_destinations_explicit puts in place of each name it meets.
class ExplicitDestinations {
 public:
  ExplicitDestinations(Document& doc, const std::function<bool(const std::string&)>& taken)
      : doc_(doc), dests_(doc), taken_(taken) {}

  // Descends through direct arrays and dictionaries and does not follow references; the objects
  // behind them get their own visit from make_destinations_explicit.
  void visit(Object& obj) {
    if (Array* a = obj.as_array()) {
      for (Object& e : *a) visit(e);
      return;
    }
    Dict* d = obj.as_stream() ? nullptr : obj.as_dict();
    if (!d) return;
    if (Object* dest = d->get("Dest")) replace(*dest);
    const Object* s = doc_.resolve_entry(*d, "S");
    if (s && s->is_name("GoTo"))
      if (Object* dest = d->get("D")) replace(*dest);
    for (auto& e : d->entries_mut()) visit(e.second);
  }

 private:
  // Overwrites only slots holding a string, a name or a reference to one, so no array or
  // dictionary that dests_ points into is destroyed. Explicit destinations are left as they are.
  void replace(Object& dest) {
    const Object* named = doc_.resolve(dest);
    const bool is_name = named && named->as_name();
    if (!named || (!is_name && !named->as_string())) return;
    const std::string key = is_name ? named->as_name()->bytes : named->as_string()->bytes;
    // The prefix keeps /x and (x) apart, since an undefined one must stay of its own kind. A
    // repeated name reuses the first answer.
    auto [it, fresh] = done_.try_emplace((is_name ? "/" : "(") + key);
    if (fresh) it->second = target(key, *named);
    dest = it->second;
  }

  // A copy of the array `key` names (null when it names none), else the name,
  // renamed while it is taken.
  Object target(const std::string& key, const Object& named) {
    if (dests_.defines(key)) {
      const Array* a = dests_.target_of(named);
      return a ? Object(*a) : Object(Null{});
    }
    const std::string free = free_name(key, taken_);
    return named.as_name() ? name(free) : Object(String{free, named.as_string()->hex});
  }

  Document& doc_;
  Destinations dests_;
  const std::function<bool(const std::string&)>& taken_;
  std::unordered_map<std::string, Object> done_;
};

}  // namespace

void make_destinations_explicit(Document& doc, const std::function<bool(const std::string&)>& taken) {
  ExplicitDestinations explicit_dests(doc, taken);
  // The references are listed before the first edit, so the walk does not hold iterators into the
  // object table while objects change.
  std::vector<ObjectRef> refs;
  refs.reserve(doc.object_count());
  for (const auto& entry : doc.objects()) refs.push_back(entry.first);
  for (ObjectRef r : refs) explicit_dests.visit(*doc.get(r));
}

}  // namespace velmar
