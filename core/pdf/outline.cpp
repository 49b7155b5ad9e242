/*
 * Reads a document's outline into a flat list, cuts named destinations down to a set of pages, and
 * writes a new outline from bookmarks. The three functions share no state and meet only in the
 * document. Reading follows First and Next with an explicit stack, so a deep outline does not use
 * up the call stack. Building reserves object numbers first, then groups children under parents,
 * then links each list of siblings.
 */
#include "core/pdf/outline.hpp"

#include <unordered_set>

#include "core/pdf/destinations.hpp"

namespace velmar {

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
    const Array* target = nullptr;
    // Presence alone decides: an item whose Dest leads nowhere is no heading, it just has no page.
    item.heading = !d->get("Dest") && !d->get("A");
    if (const Object* dest = d->get("Dest")) target = dests.target_of(*dest);
    else if (const Object* action = d->get("A")) {
      target = dests.target_of_action(*action);
      const Object* a = doc.resolve(*action);
      const Object* kind = a && a->as_dict() ? doc.resolve_entry(*a->as_dict(), "S") : nullptr;
      // The action is stored unresolved, so it may be a reference. A GoTo without a usable target
      // leaves both page and action unset.
      if (kind && kind->as_name() && !kind->is_name("GoTo")) item.action = *action;
    }
    // A destination that starts with a page number instead of a reference leaves page and view
    // unset.
    if (target && !target->empty() && (*target)[0].as_ref()) {
      item.page = *(*target)[0].as_ref();
      item.view = destination_view(doc, *target);
    }
    items.push_back(std::move(item));
    // For A with child B and next sibling C, C is pushed at A's level and B on top of it one level
    // deeper, giving A, B, C.
    if (const Object* next = d->get("Next"); next && next->as_ref()) stack.push_back({*next->as_ref(), level});
    if (const Object* first = d->get("First"); first && first->as_ref()) stack.push_back({*first->as_ref(), level + 1});
  }
  return items;
}

void keep_destinations_to(Document& out, const Document& from,
                          const std::unordered_set<ObjectRef, ObjectRefHash>& pages) {
  const Dict* cat = from.catalog();
  if (!cat) return;
  // A destination for which no page is found counts as kept.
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
    // Each entry takes two slots: with 5 entries and one dropped, 8 < 10 and the tree is rebuilt.
    // With none dropped, `pairs` stays unset and the tree is left alone.
    if (a.size() < 2 * entries.size()) pairs = std::move(a);
  }
  std::optional<Dict> names;
  if (pairs) names = *from.resolve_entry(*cat, "Names")->as_dict();  // copied before `out` changes

  // Changes start only here, after all reading, because `out` may be `from`.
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
  // Numbers are reserved before any dictionary is built, so Next and First can name items that are
  // stored later.
  for (auto& r : refs) r = doc.next_ref();

  std::vector<std::vector<std::size_t>> kids(n);
  std::vector<std::size_t> top;
  for (std::size_t i = 0; i < n; ++i) {
    // A parent index that is not an earlier one counts as none. The first bookmark is therefore
    // top level, and `top` is never empty when the root takes its First and Last.
    const auto& p = bookmarks[i].parent;
    (p && *p < i ? kids[*p] : top).push_back(i);
  }
  std::vector<std::int64_t> descendants(n, 0);
  // Going backwards, an item's own total is complete before it is added to its parent. For a chain
  // 0, 1, 2, item 2 gives 1 a count of 1, then item 1 gives 0 a count of 2.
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
      if (b.action) {
        d.set("A", *b.action);
      } else if (b.page) {
        Dict action;
        action.set("S", name("GoTo"));
        Array dest{*b.page};
        if (b.view.empty()) dest.push_back(name("Fit"));
        else dest.insert(dest.end(), b.view.begin(), b.view.end());
        action.set("D", std::move(dest));
        d.set("A", std::move(action));
      }
      doc.set(refs[i], std::move(d));
    }
  };
  link_siblings(top, root);
  // Each bookmark is in exactly one list, `top` or one parent's kids, so its dictionary is stored
  // once.
  for (std::size_t i = 0; i < n; ++i)
    if (!kids[i].empty()) link_siblings(kids[i], refs[i]);

  Dict r;
  r.set("Type", name("Outlines"));
  r.set("First", refs[top.front()]);
  r.set("Last", refs[top.back()]);
  r.set("Count", static_cast<std::int64_t>(n));
  doc.set(root, std::move(r));
  // The catalogue is not touched here; the caller has to set its Outlines entry to this root.
  return root;
}

}  // namespace velmar
