#include "core/pdf/page_references.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/pdf/destinations.hpp"

namespace velmar {

namespace {

// At most this many structure tree items are followed before the tree is left out.
constexpr std::size_t kMaxStructureItems = 10'000'000;

// Replacements gathered while `from` is read and stored once reading is over, since
// `out` may be `from`.
struct Edits {
  std::vector<std::pair<ObjectRef, Object>> objects;
  std::vector<std::pair<std::string, std::optional<Object>>> catalogue;  // nullopt: removed

  void append(Edits&& other) {
    for (auto& o : other.objects) objects.push_back(std::move(o));
    for (auto& c : other.catalogue) catalogue.push_back(std::move(c));
  }
};

const Dict* dict_of(const Document& doc, const Object* o) {
  const Object* r = o ? doc.resolve(*o) : nullptr;
  return r && !r->as_stream() ? r->as_dict() : nullptr;
}

const Array* array_of(const Document& doc, const Object* o) {
  const Object* r = o ? doc.resolve(*o) : nullptr;
  return r ? r->as_array() : nullptr;
}

std::optional<ObjectRef> ref_of(const Object* o) {
  if (o && o->as_ref()) return *o->as_ref();
  return std::nullopt;
}

// A copy of the dictionary with `key` set to `value`, the old value not copied (an
// element's K may list thousands of kids).
Dict copy_with(const Dict& d, std::string_view key, Object value) {
  Dict out;
  for (const auto& [k, v] : d.entries()) out.set(k, k == key ? std::move(value) : v);
  if (!out.contains(key)) out.set(key, std::move(value));
  return out;
}

// Replaces the catalogue entry `key` (a direct value, or the object it refers to).
void replace_entry(Edits& edits, const Dict& cat, const std::string& key, Object value) {
  if (auto r = ref_of(cat.get(key))) edits.objects.emplace_back(*r, std::move(value));
  else edits.catalogue.emplace_back(key, std::move(value));
}

// Replaces the entry `key` of `holder`: the object it refers to, else the entry in
// `copy`, a copy of `holder`.
void replace_entry_in(Edits& edits, const Dict& holder, Dict& copy, const std::string& key, Object value) {
  if (auto r = ref_of(holder.get(key))) edits.objects.emplace_back(*r, std::move(value));
  else copy.set(key, std::move(value));
}

// The references in the Annots of each page.
PageSet annotations_of(const Document& doc, const std::vector<ObjectRef>& pages) {
  PageSet out;
  for (ObjectRef p : pages)
    if (const Dict* page = dict_of(doc, doc.get(p)))
      if (const Array* annots = array_of(doc, page->get("Annots")))
        for (const Object& a : *annots)
          if (auto r = ref_of(&a)) out.insert(*r);
  return out;
}

void drop_open_action(const Document& from, const Dict& cat, Destinations& dests, const PageChoice& choice,
                      Edits& edits) {
  const Object* action = from.resolve_entry(cat, "OpenAction");
  if (!action) return;
  const auto page = action->as_array() ? dests.page_of(*action) : dests.page_of_action(*action);
  if (choice.removed(page)) edits.catalogue.emplace_back("OpenAction", std::nullopt);
}

// Links (and any annotation with a GoTo action) on kept pages lose a destination that
// shows a removed page.
void drop_links(const Document& from, const PageSet& kept_annots, Destinations& dests, const PageChoice& choice,
                Edits& edits) {
  for (ObjectRef r : kept_annots) {
    const Dict* a = dict_of(from, from.get(r));
    if (!a) continue;
    const Object* dest = a->get("Dest");
    const Object* action = a->get("A");
    const bool drop_dest = dest && choice.removed(dests.page_of(*dest));
    const bool drop_action = action && choice.removed(dests.page_of_action(*action));
    if (!drop_dest && !drop_action) continue;
    Dict copy = *a;
    if (drop_dest) copy.remove("Dest");
    if (drop_action) copy.remove("A");
    edits.objects.emplace_back(r, std::move(copy));
  }
}

// Form fields: a widget on a removed page leaves its field, a field left without kids
// goes, and Fields and CO lose the fields that went.
void drop_fields(const Document& from, const Dict& cat, const PageSet& kept_annots, const PageChoice& choice,
                 Edits& edits) {
  const Dict* form = dict_of(from, cat.get("AcroForm"));
  const Array* fields = form ? array_of(from, form->get("Fields")) : nullptr;
  if (!fields) return;
  const PageSet removed_annots = annotations_of(from, choice.removed_pages());
  PageSet seen, gone;
  std::function<bool(const Object&, int)> is_gone = [&](const Object& node, int depth) {
    auto r = ref_of(&node);
    if (!r || depth > kMaxObjectNesting || !seen.insert(*r).second) return false;
    const Dict* d = dict_of(from, from.get(*r));
    if (!d) return false;
    bool out = false;
    if (const Array* kids = array_of(from, d->get("Kids")); kids && !kids->empty()) {
      Array left;
      for (const Object& k : *kids)
        if (!is_gone(k, depth + 1)) left.push_back(k);
      out = left.empty();
      if (!out && left.size() < kids->size()) {
        Dict copy = *d;
        copy.set("Kids", std::move(left));
        edits.objects.emplace_back(*r, std::move(copy));
      }
    } else if (const Object* type = d->get("Subtype"); type && type->is_name("Widget") && !kept_annots.count(*r)) {
      auto page = ref_of(d->get("P"));
      out = removed_annots.count(*r) || choice.removed(page);
    }
    if (out) gone.insert(*r);
    return out;
  };
  Array left;
  for (const Object& f : *fields)
    if (!is_gone(f, 0)) left.push_back(f);
  if (gone.empty()) return;
  auto without_gone = [&](const Array& a) {
    Array kept;
    for (const Object& o : a)
      if (auto r = ref_of(&o); !r || !gone.count(*r)) kept.push_back(o);
    return kept;
  };
  Dict form_copy = *form;
  replace_entry_in(edits, *form, form_copy, "Fields", std::move(left));
  if (const Array* order = array_of(from, form->get("CO")))
    replace_entry_in(edits, *form, form_copy, "CO", without_gone(*order));
  replace_entry(edits, cat, "AcroForm", std::move(form_copy));
}

// Article threads: beads on removed pages leave their ring; a thread left without beads
// goes.
void drop_beads(const Document& from, const Dict& cat, const PageChoice& choice, Edits& edits) {
  const Array* threads = array_of(from, cat.get("Threads"));
  if (!threads) return;
  Array left;
  bool changed = false;
  for (const Object& t : *threads) {
    const Dict* thread = dict_of(from, &t);
    std::vector<ObjectRef> ring, kept;
    PageSet seen;
    for (auto b = thread ? ref_of(thread->get("F")) : std::nullopt; b && seen.insert(*b).second;) {
      const Dict* bead = dict_of(from, from.get(*b));
      if (!bead) break;
      ring.push_back(*b);
      if (!choice.removed(ref_of(bead->get("P")))) kept.push_back(*b);
      b = ref_of(bead->get("N"));
    }
    if (kept.size() == ring.size()) {
      left.push_back(t);
      continue;
    }
    changed = true;
    if (kept.empty()) continue;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      Dict bead = *dict_of(from, from.get(kept[i]));
      bead.set("N", kept[(i + 1) % kept.size()]);
      bead.set("V", kept[(i + kept.size() - 1) % kept.size()]);
      edits.objects.emplace_back(kept[i], std::move(bead));
    }
    Dict copy = *thread;
    copy.set("F", kept.front());
    if (auto r = ref_of(&t)) {
      edits.objects.emplace_back(*r, std::move(copy));
      left.push_back(t);
    } else {
      left.push_back(std::move(copy));
    }
  }
  if (changed) replace_entry(edits, cat, "Threads", std::move(left));
}

}  // namespace

// The structure tree read once: its elements (the root first) and the slots of their
// K. A leaf's slot (content, or an element without content) is kept when its page is
// not removed and never when it has none; an element's slot when any of its slots is.
struct StructureIndex::Tree {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct Slot {
    Slot(const Object* kid, std::uint32_t in) : object(kid), owner(in) {}
    const Object* object;  // the kid as K holds it
    std::uint32_t owner;
    std::uint32_t element = kNone;  // the element it holds, if any
    bool always = false;            // kept whatever the choice
  };
  struct Element {
    Element(const Dict* d, std::optional<ObjectRef> r, std::optional<ObjectRef> pg, std::uint32_t up, std::uint32_t in)
        : dict(d), ref(r), own(pg), parent(up), slot(in) {}
    const Dict* dict;
    std::optional<ObjectRef> ref, own;  // own: its Pg
    std::uint32_t parent, slot;
    std::uint32_t first = 0, last = 0;  // its slots
    bool content = false, array = false, always = false;
    std::vector<std::uint32_t> always_slots;
    // For the choice being pruned: stamps of the choice, and the slots it keeps.
    std::uint32_t kept = 0, relevant = 0;
    std::vector<std::uint32_t> slots;
  };
  using Entries = std::vector<std::pair<const Object*, const Object*>>;

  Tree(const Document& doc, const PageSet& tree) : from(doc), pages(tree) {}

  // False when the tree cannot be pruned soundly.
  bool build(const Dict& cat) {
    const Dict* root = dict_of(from, cat.get("StructTreeRoot"));
    if (!root) return false;
    elements.emplace_back(root, std::nullopt, std::nullopt, kNone, kNone);
    seen.assign(std::size_t{from.max_number()} + 1, false);
    element_of.assign(seen.size(), kNone);
    if (const Object* k = root->get("K")) {
      elements[0].content = true;
      if (!add_kids(*k, std::nullopt, 0, 0)) return false;
    }
    settle();
    return index_parent_tree(*root) && index_id_tree(*root);
  }

  // Edits that prune the tree for `choice`; a new ParentTree or IDTree goes in `out`.
  Edits prune(Document& out, const Dict& cat, const PageChoice& choice) {
    ++part;
    choice_ = &choice;
    kept_now.clear();
    make_relevant(0);
    for (ObjectRef p : choice.kept_set())
      if (auto it = seeds.find(p); it != seeds.end())
        for (std::uint32_t s : it->second) keep(s);
    for (std::uint32_t w : watched) {
      const Element& e = elements[w];
      if (e.always_slots.size() < e.last - e.first || choice.removed(e.own)) make_relevant(w);
    }
    Edits edits;
    std::optional<Object> root_kids;
    if (elements[0].content) {
      bool changed = false;
      std::optional<Object> kids = pruned_kids(0, changed, edits);
      if (!kids) root_kids = Array{};
      else if (changed) root_kids = std::move(*kids);
    }
    Dict copy = root_kids ? copy_with(*elements[0].dict, "K", std::move(*root_kids)) : *elements[0].dict;
    prune_parent_tree(out, copy);
    prune_id_tree(out, copy);
    replace_entry(edits, cat, "StructTreeRoot", std::move(copy));
    return edits;
  }

 private:
  bool add_kids(const Object& k, std::optional<ObjectRef> page, int depth, std::uint32_t owner) {
    const Object* target = k.as_ref() ? from.get(*k.as_ref()) : &k;
    const Array* kids = target ? target->as_array() : nullptr;
    const auto first = static_cast<std::uint32_t>(slots.size());
    if (kids) for (const Object& e : *kids) slots.emplace_back(&e, owner);
    else slots.emplace_back(&k, owner);
    const auto last = static_cast<std::uint32_t>(slots.size());
    elements[owner].first = first;
    elements[owner].last = last;
    elements[owner].array = kids != nullptr;
    for (std::uint32_t s = first; s < last; ++s)
      if (!add_kid(s, page, depth)) return false;
    return true;
  }

  bool add_kid(std::uint32_t s, std::optional<ObjectRef> page, int depth) {
    if (++visits > kMaxStructureItems || depth > kMaxObjectNesting) return false;
    const Object& e = *slots[s].object;
    if (e.as_int()) return page && leaf(s, page);  // marked content on the element's page
    const Object* o = &e;
    std::optional<ObjectRef> ref = ref_of(&e);
    if (ref) {
      if (ref->num >= seen.size() || seen[ref->num]) return false;
      seen[ref->num] = true;
      o = from.get(*ref);
      if (!o) return leaf(s, std::nullopt);  // nothing there
    }
    const Dict* d = o->as_stream() ? nullptr : o->as_dict();
    if (!d) return o->is_null() && leaf(s, std::nullopt);
    const Object* type = d->get("Type");
    const Object* pg = d->get("Pg");
    if (pg && !pg->as_ref()) return false;
    std::optional<ObjectRef> own = ref_of(pg);
    if (type && (type->is_name("MCR") || type->is_name("OBJR"))) {
      std::optional<ObjectRef> at = own ? own : page;
      if (!at && type->is_name("OBJR"))
        if (const Dict* obj = dict_of(from, d->get("Obj"))) at = ref_of(obj->get("P"));
      return at && leaf(s, at);
    }
    const std::optional<ObjectRef> at = own ? own : page;
    const auto id = static_cast<std::uint32_t>(elements.size());
    elements.emplace_back(d, ref, own, slots[s].owner, s);
    slots[s].element = id;
    if (ref) element_of[ref->num] = id;
    const Object* k = d->get("K");
    const Array* k_array = array_of(from, k);
    if (k && !(k_array && k_array->empty())) {
      elements[id].content = true;
      return add_kids(*k, at, depth + 1, id);
    }
    return leaf(s, at);  // an element without content goes with its page
  }

  // A slot kept when its page stays (always when the tree does not list it); one with no
  // page (an empty element without Pg, a null) belongs to no part.
  bool leaf(std::uint32_t s, std::optional<ObjectRef> page) {
    if (!page) return true;
    slots[s].always = !pages.count(*page);
    if (!slots[s].always) seeds[*page].push_back(s);
    return true;
  }

  // Which elements every choice keeps (children come after their parents), and which
  // of those a choice may change.
  void settle() {
    for (std::size_t i = elements.size(); i-- > 0;) {
      Element& e = elements[i];
      for (std::uint32_t s = e.first; s < e.last; ++s)
        if (slots[s].always) e.always_slots.push_back(s);
      if (!e.content) continue;
      e.always = !e.always_slots.empty();
      if (i == 0) continue;
      slots[e.slot].always = e.always;
      if (e.always && (e.always_slots.size() < e.last - e.first || (e.own && pages.count(*e.own))))
        watched.push_back(static_cast<std::uint32_t>(i));
    }
  }

  bool index_parent_tree(const Dict& root) {
    parent_tree = from.resolve_entry(root, "ParentTree");
    if (!parent_tree) return true;
    if (!parent_tree->as_dict()) return false;
    nums = tree_entries(from, parent_tree, "Nums");
    std::unordered_map<std::int64_t, std::vector<std::uint32_t>> entries_of;
    for (std::uint32_t i = 0; i < nums.size(); ++i) {
      if (!nums[i].first->as_int()) return false;
      entries_of[*nums[i].first->as_int()].push_back(i);
    }
    // The keys of each page: its StructParents and its annotations' StructParent.
    for (ObjectRef p : pages) {
      const Dict* page = dict_of(from, from.get(p));
      auto own_key = [&](const Dict* d, const char* name) {
        const Object* k = d ? from.resolve_entry(*d, name) : nullptr;
        if (!k || !k->as_int()) return;
        owners[*k->as_int()].push_back(p);
        if (auto it = entries_of.find(*k->as_int()); it != entries_of.end())
          owned[p].insert(owned[p].end(), it->second.begin(), it->second.end());
      };
      own_key(page, "StructParents");
      if (const Array* annots = page ? array_of(from, page->get("Annots")) : nullptr)
        for (const Object& a : *annots) own_key(dict_of(from, &a), "StructParent");
    }
    for (std::uint32_t i = 0; i < nums.size(); ++i)
      if (!owners.count(*nums[i].first->as_int())) unowned.push_back(i);
    return true;
  }

  bool index_id_tree(const Dict& root) {
    id_tree = from.resolve_entry(root, "IDTree");
    if (!id_tree) return true;
    if (!id_tree->as_dict()) return false;
    ids = name_tree_entries(from, id_tree);
    for (std::uint32_t i = 0; i < ids.size(); ++i) {
      const std::uint32_t e = element_named(*ids[i].second);
      if (e == kNone || elements[e].always) fixed_ids.push_back(i);
      else ids_of[e].push_back(i);
    }
    return true;
  }

  // The slot is kept: so are the elements above it.
  void keep(std::uint32_t s) {
    make_relevant(slots[s].owner);
    for (;;) {
      const Slot& slot = slots[s];
      Element& owner = elements[slot.owner];
      owner.slots.push_back(s);
      if (slot.element != kNone) {
        elements[slot.element].kept = part;
        kept_now.push_back(slot.element);
      }
      if (slot.owner == 0 || owner.always || owner.kept == part) return;
      s = owner.slot;
    }
  }

  // The element and those above it may change.
  void make_relevant(std::uint32_t e) {
    while (e != kNone && elements[e].relevant != part) {
      elements[e].relevant = part;
      elements[e].slots.clear();
      e = elements[e].parent;
    }
  }

  std::uint32_t element_named(const Object& o) const {
    const ObjectRef* r = o.as_ref();
    return r && r->num < element_of.size() ? element_of[r->num] : kNone;
  }
  bool is_dropped(const Object& o) const {
    const std::uint32_t e = element_named(o);
    return e != kNone && !elements[e].always && elements[e].kept != part;
  }

  // The K of a relevant element pruned: nullopt when no kid is left of a non-empty K;
  // `changed` when the value differs from its K.
  std::optional<Object> pruned_kids(std::uint32_t e, bool& changed, Edits& edits) {
    Element& el = elements[e];
    std::sort(el.slots.begin(), el.slots.end());
    std::vector<std::uint32_t> kept;
    std::merge(el.always_slots.begin(), el.always_slots.end(), el.slots.begin(), el.slots.end(),
               std::back_inserter(kept));
    if (el.last == el.first) return Object{};
    if (kept.empty()) return std::nullopt;
    Array left;
    for (std::uint32_t s : kept) {
      const std::uint32_t kid = slots[s].element;
      std::optional<Object> one = kid != kNone && elements[kid].relevant == part ? pruned_element(kid, edits)
                                                                               : std::nullopt;
      changed = changed || one;
      left.push_back(one ? std::move(*one) : *slots[s].object);
    }
    changed = changed || kept.size() < el.last - el.first;
    if (!el.array) return std::move(left.front());
    return Object(std::move(left));
  }

  // A kept element pruned: what to store in its place when it is direct and changed.
  std::optional<Object> pruned_element(std::uint32_t e, Edits& edits) {
    bool changed = false;
    std::optional<Object> kids;
    if (elements[e].content) kids = pruned_kids(e, changed, edits);
    const Element& el = elements[e];
    const bool drop_pg = choice_->removed(el.own);
    if (!changed && !drop_pg) return std::nullopt;
    Dict copy = changed ? copy_with(*el.dict, "K", std::move(*kids)) : *el.dict;
    if (drop_pg) copy.remove("Pg");
    if (!el.ref) return Object(std::move(copy));
    edits.objects.emplace_back(*el.ref, std::move(copy));
    return std::nullopt;
  }

  // ParentTree entries of the removed pages and their annotations go; references to
  // dropped elements become null (an entry left with none goes).
  void prune_parent_tree(Document& out, Dict& copy) const {
    if (!parent_tree) return;
    std::vector<std::uint32_t> entries = unowned;
    for (ObjectRef p : choice_->kept_set())
      if (auto it = owned.find(p); it != owned.end()) entries.insert(entries.end(), it->second.begin(), it->second.end());
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    std::erase_if(entries, [&](std::uint32_t i) {
      const auto it = owners.find(*nums[i].first->as_int());
      return it != owners.end() &&
             std::any_of(it->second.begin(), it->second.end(), [&](ObjectRef p) { return choice_->removed(p); });
    });
    Array kept_nums;
    bool changed = entries.size() < nums.size();
    for (std::uint32_t i : entries) {
      const auto& [k, v] = nums[i];
      if (is_dropped(*v)) {
        changed = true;
        continue;
      }
      Object value = *v;
      if (const Array* a = array_of(from, v)) {
        Array left;
        bool any = false;
        for (const Object& e : *a) {
          const bool gone = is_dropped(e);
          left.push_back(gone ? Object{} : e);
          any = any || !(gone || e.is_null());
          changed = changed || gone;
        }
        if (!any && !a->empty()) continue;
        if (left != *a) value = std::move(left);
      }
      kept_nums.push_back(*k);
      kept_nums.push_back(std::move(value));
    }
    if (changed) {
      Dict node;
      node.set("Nums", std::move(kept_nums));
      copy.set("ParentTree", out.add(std::move(node)));
    }
  }

  void prune_id_tree(Document& out, Dict& copy) const {
    if (!id_tree) return;
    std::vector<std::uint32_t> entries = fixed_ids;
    for (std::uint32_t e : kept_now)
      if (auto it = ids_of.find(e); it != ids_of.end()) entries.insert(entries.end(), it->second.begin(), it->second.end());
    if (entries.size() == ids.size()) return;
    std::sort(entries.begin(), entries.end());
    Array names;
    for (std::uint32_t i : entries) {
      names.push_back(*ids[i].first);
      names.push_back(*ids[i].second);
    }
    Dict node;
    node.set("Names", std::move(names));
    copy.set("IDTree", out.add(std::move(node)));
  }

  const Document& from;
  const PageSet& pages;
  std::vector<Element> elements;
  std::vector<Slot> slots;
  std::vector<bool> seen;                    // by object number, while reading
  std::vector<std::uint32_t> element_of;     // by object number
  std::unordered_map<ObjectRef, std::vector<std::uint32_t>, ObjectRefHash> seeds;  // slots by page
  std::vector<std::uint32_t> watched;        // kept by every choice, changed by some
  std::size_t visits = 0;
  const Object* parent_tree = nullptr;
  Entries nums;
  std::vector<std::uint32_t> unowned;        // entries of keys no page has
  std::unordered_map<ObjectRef, std::vector<std::uint32_t>, ObjectRefHash> owned;  // entries by page
  std::unordered_map<std::int64_t, std::vector<ObjectRef>> owners;                  // pages by key
  const Object* id_tree = nullptr;
  Entries ids;
  std::vector<std::uint32_t> fixed_ids;      // entries every choice keeps
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> ids_of;  // other entries by element
  // The choice being pruned.
  std::uint32_t part = 0;
  const PageChoice* choice_ = nullptr;
  std::vector<std::uint32_t> kept_now;       // elements it keeps that not every choice does
};

StructureIndex::StructureIndex(const Document& doc, const PageSet& tree) {
  const Dict* cat = doc.catalog();
  if (!cat || !cat->get("StructTreeRoot")) return;
  tree_ = std::make_unique<Tree>(doc, tree);
  if (!tree_->build(*cat)) tree_.reset();
}

StructureIndex::~StructureIndex() = default;

PageChoice::PageChoice(const PageSet& tree, const std::vector<ObjectRef>& kept)
    : tree_(tree), kept_list_(kept), kept_(kept.begin(), kept.end()) {
  std::size_t in_tree = 0;
  for (ObjectRef p : kept_) in_tree += tree_.count(p);
  any_removed_ = in_tree < tree_.size();
}

std::vector<ObjectRef> PageChoice::removed_pages() const {
  std::vector<ObjectRef> out;
  for (ObjectRef p : tree_)
    if (!kept_.count(p)) out.push_back(p);
  return out;
}

void drop_references_to_pages(Document& out, const Document& from, const PageChoice& choice) {
  if (!choice.any_removed()) return;
  StructureIndex structure(from, choice.tree());
  drop_references_to_pages(out, from, choice, structure);
}

void drop_references_to_pages(Document& out, const Document& from, const PageChoice& choice,
                              StructureIndex& structure) {
  const Dict* cat = from.catalog();
  if (!cat || !choice.any_removed()) return;
  const PageSet kept_annots = annotations_of(from, choice.kept());
  Destinations dests(from);
  Edits edits;
  drop_open_action(from, *cat, dests, choice, edits);
  drop_links(from, kept_annots, dests, choice, edits);
  drop_fields(from, *cat, kept_annots, choice, edits);
  drop_beads(from, *cat, choice, edits);
  if (structure.tree_) {
    edits.append(structure.tree_->prune(out, *cat, choice));
  } else if (cat->get("StructTreeRoot")) {
    edits.catalogue.emplace_back("StructTreeRoot", std::nullopt);
    edits.catalogue.emplace_back("MarkInfo", std::nullopt);
  }
  for (auto& [r, o] : edits.objects) out.set(r, std::move(o));
  Dict* out_cat = out.catalog();
  if (!out_cat) return;
  for (auto& [key, value] : edits.catalogue) {
    if (value) out_cat->set(key, std::move(*value));
    else out_cat->remove(key);
  }
}

}  // namespace velmar
