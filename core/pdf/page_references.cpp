#include "core/pdf/page_references.hpp"

#include <functional>
#include <optional>
#include <string>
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

// Replaces the catalogue entry `key` (a direct value, or the object it refers to).
void replace_entry(Edits& edits, const Dict& cat, const std::string& key, Object value) {
  if (auto r = ref_of(cat.get(key))) edits.objects.emplace_back(*r, std::move(value));
  else edits.catalogue.emplace_back(key, std::move(value));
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
  if (auto r = ref_of(form->get("Fields"))) edits.objects.emplace_back(*r, std::move(left));
  else form_copy.set("Fields", std::move(left));
  if (const Array* order = array_of(from, form->get("CO"))) {
    if (auto r = ref_of(form->get("CO"))) edits.objects.emplace_back(*r, without_gone(*order));
    else form_copy.set("CO", without_gone(*order));
  }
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

// The structure tree pruned of the elements whose content is all on removed pages.
class StructurePruner {
 public:
  StructurePruner(Document& out, const Document& from, const PageChoice& choice)
      : out_(out), from_(from), choice_(choice), state_(std::size_t{from.max_number()} + 1, State::Unseen) {}

  // Edits that prune the tree; nullopt when it cannot be pruned soundly.
  std::optional<Edits> prune(const Dict& cat) {
    const Object* root_obj = cat.get("StructTreeRoot");
    const Dict* root = dict_of(from_, root_obj);
    if (!root) return std::nullopt;
    Dict copy = *root;
    if (const Object* k = root->get("K")) {
      bool changed = false;
      std::optional<Object> kids = prune_kids(*k, std::nullopt, 0, changed);
      if (!sound_) return std::nullopt;
      if (!kids) copy.set("K", Array{});
      else if (changed) copy.set("K", std::move(*kids));
    }
    if (!prune_parent_tree(*root, copy) || !prune_id_tree(*root, copy)) return std::nullopt;
    replace_entry(edits_, cat, "StructTreeRoot", std::move(copy));
    return std::move(edits_);
  }

 private:
  struct Kid {
    bool kept = true;
    std::optional<Object> changed;  // the kid to store in its place
  };

  Kid unsound() {
    sound_ = false;
    return {};
  }
  bool removed(std::optional<ObjectRef> page) const { return choice_.removed(page); }
  bool is_dropped(const Object& o) const {
    const ObjectRef* r = o.as_ref();
    return r && r->num < state_.size() && state_[r->num] == State::Dropped;
  }

  // A K value (a kid or an array of kids) pruned: nullopt when no kid is left of a
  // non-empty K; `changed` when the value differs from `k`.
  std::optional<Object> prune_kids(const Object& k, std::optional<ObjectRef> page, int depth, bool& changed) {
    const Object* target = k.as_ref() ? from_.get(*k.as_ref()) : &k;
    const Array* kids = target ? target->as_array() : nullptr;
    if (!kids) {
      Kid one = prune_kid(k, page, depth);
      if (!one.kept) return std::nullopt;
      if (!one.changed) return k;
      changed = true;
      return std::move(*one.changed);
    }
    if (kids->empty()) return k;
    Array left;
    for (const Object& e : *kids) {
      Kid one = prune_kid(e, page, depth);
      if (!sound_) return k;
      if (!one.kept || one.changed) changed = true;
      if (one.kept) left.push_back(one.changed ? std::move(*one.changed) : e);
    }
    if (left.empty()) return std::nullopt;
    return changed ? Object(std::move(left)) : k;
  }

  Kid prune_kid(const Object& e, std::optional<ObjectRef> page, int depth) {
    if (++visits_ > kMaxStructureItems || depth > kMaxObjectNesting) return unsound();
    if (e.as_int()) {  // marked content on the element's page
      if (!page) return unsound();
      return {!removed(page), std::nullopt};
    }
    const Object* o = &e;
    std::optional<ObjectRef> ref = ref_of(&e);
    if (ref) {
      if (ref->num >= state_.size() || state_[ref->num] != State::Unseen) return unsound();
      state_[ref->num] = State::Kept;
      o = from_.get(*ref);
      if (!o) return {};  // nothing there: the writer stores null
    }
    const Dict* d = o->as_stream() ? nullptr : o->as_dict();
    if (!d) return o->is_null() ? Kid{} : unsound();
    const Object* type = d->get("Type");
    const Object* pg = d->get("Pg");
    if (pg && !pg->as_ref()) return unsound();
    std::optional<ObjectRef> own = ref_of(pg);
    if (type && (type->is_name("MCR") || type->is_name("OBJR"))) {
      std::optional<ObjectRef> at = own ? own : page;
      if (!at && type->is_name("OBJR"))
        if (const Dict* obj = dict_of(from_, d->get("Obj"))) at = ref_of(obj->get("P"));
      if (!at) return unsound();
      return {!removed(at), std::nullopt};
    }
    const std::optional<ObjectRef> at = own ? own : page;
    bool changed = false;
    std::optional<Object> kids;
    const Object* k = d->get("K");
    const Array* k_array = array_of(from_, k);
    if (k && !(k_array && k_array->empty())) {
      kids = prune_kids(*k, at, depth + 1, changed);
      if (!sound_) return {};
    } else if (!removed(at)) {
      kids = Object{};  // an element without content stays unless its page goes
    }
    if (!kids) {
      if (ref) state_[ref->num] = State::Dropped;
      return {false, std::nullopt};
    }
    const bool drop_pg = removed(own);
    if (!changed && !drop_pg) return {};
    Dict copy = *d;
    if (changed) copy.set("K", std::move(*kids));
    if (drop_pg) copy.remove("Pg");
    if (!ref) return {true, Object(std::move(copy))};
    edits_.objects.emplace_back(*ref, std::move(copy));
    return {};
  }

  // ParentTree entries of the removed pages and their annotations go; references to
  // dropped elements become null (an entry left with none goes).
  bool prune_parent_tree(const Dict& root, Dict& copy) {
    const Object* tree = from_.resolve_entry(root, "ParentTree");
    if (!tree) return true;
    if (!tree->as_dict()) return false;
    std::unordered_set<std::int64_t> keys;
    auto key_of = [&](const Dict* d, const char* name) {
      if (const Object* k = d ? from_.resolve_entry(*d, name) : nullptr; k && k->as_int()) keys.insert(*k->as_int());
    };
    for (ObjectRef p : choice_.removed_pages()) {
      const Dict* page = dict_of(from_, from_.get(p));
      key_of(page, "StructParents");
      if (const Array* annots = page ? array_of(from_, page->get("Annots")) : nullptr)
        for (const Object& a : *annots) key_of(dict_of(from_, &a), "StructParent");
    }
    Array nums;
    bool changed = false;
    for (const auto& [k, v] : tree_entries(from_, tree, "Nums")) {
      if (!k->as_int()) return false;
      if (keys.count(*k->as_int()) || is_dropped(*v)) {
        changed = true;
        continue;
      }
      Object value = *v;
      if (const Array* a = array_of(from_, v)) {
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
      nums.push_back(*k);
      nums.push_back(std::move(value));
    }
    if (changed) {
      Dict node;
      node.set("Nums", std::move(nums));
      copy.set("ParentTree", out_.add(std::move(node)));
    }
    return true;
  }

  bool prune_id_tree(const Dict& root, Dict& copy) {
    const Object* tree = from_.resolve_entry(root, "IDTree");
    if (!tree) return true;
    if (!tree->as_dict()) return false;
    const auto entries = name_tree_entries(from_, tree);
    Array names;
    for (const auto& [k, v] : entries)
      if (!is_dropped(*v)) {
        names.push_back(*k);
        names.push_back(*v);
      }
    if (names.size() < 2 * entries.size()) {
      Dict node;
      node.set("Names", std::move(names));
      copy.set("IDTree", out_.add(std::move(node)));
    }
    return true;
  }

  Document& out_;
  const Document& from_;
  const PageChoice& choice_;
  Edits edits_;
  // By object number: the elements met, and whether they stay.
  enum class State : std::uint8_t { Unseen, Kept, Dropped };
  std::vector<State> state_;
  std::size_t visits_ = 0;
  bool sound_ = true;
};

}  // namespace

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
  const Dict* cat = from.catalog();
  if (!cat || !choice.any_removed()) return;
  const PageSet kept_annots = annotations_of(from, choice.kept());
  Destinations dests(from);
  Edits edits;
  drop_open_action(from, *cat, dests, choice, edits);
  drop_links(from, kept_annots, dests, choice, edits);
  drop_fields(from, *cat, kept_annots, choice, edits);
  drop_beads(from, *cat, choice, edits);
  if (cat->get("StructTreeRoot")) {
    if (auto tree = StructurePruner(out, from, choice).prune(*cat)) {
      edits.append(std::move(*tree));
    } else {
      edits.catalogue.emplace_back("StructTreeRoot", std::nullopt);
      edits.catalogue.emplace_back("MarkInfo", std::nullopt);
    }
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
