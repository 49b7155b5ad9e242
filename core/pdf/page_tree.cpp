#include "core/pdf/page_tree.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "core/util/utf8.hpp"

namespace velmar {

bool is_page_tree_node(const Document& doc, const Dict& node) {
  const Object* kids = doc.resolve_entry(node, "Kids");
  const Object* type = node.get("Type");
  return (kids && kids->as_array()) || (type && type->is_name("Pages"));
}

bool is_page_dictionary(const Document& doc, ObjectRef leaf, bool root) {
  const auto present = [](const Object* o) { return o && !o->is_null(); };
  const Object* catalogue = doc.trailer.get("Root");
  if (catalogue && catalogue->as_ref() && *catalogue->as_ref() == leaf) return false;
  const Object* o = doc.get(leaf);
  const Dict* d = o && !o->as_stream() ? o->as_dict() : nullptr;
  if (!d || is_page_tree_node(doc, *d)) return false;
  const Object* type = doc.resolve_entry(*d, "Type");
  if (present(type)) return type->is_name("Page");
  return !root || present(doc.resolve_entry(*d, "Contents"));
}

Result<std::vector<ObjectRef>> walk_pages(const Document& doc) {
  const Dict* cat = doc.catalog();
  if (!cat) return fail(CoreError::pdf("the document has no catalogue"));
  const Object* root = cat->get("Pages");
  if (!root || !root->as_ref()) return fail(CoreError::pdf("the catalogue has no page tree"));

  std::vector<ObjectRef> pages;
  std::unordered_set<ObjectRef, ObjectRefHash> seen;
  // Explicit stack of (node's kids, next index): no recursion however deep the tree.
  struct Frame {
    const Array* kids;
    std::size_t next;
  };
  std::vector<Frame> stack;
  auto enter = [&](ObjectRef r, bool root) -> Status {
    if (!seen.insert(r).second)
      return fail(CoreError::pdf(fmt::format("the page tree reaches {} twice", ref_text(r))));
    const Object* node = doc.get(r);
    const Dict* d = node ? node->as_dict() : nullptr;
    if (!d || (root ? is_page_dictionary(doc, r, true) : !is_page_tree_node(doc, *d))) {
      pages.push_back(r);
    } else if (const Object* kids = doc.resolve_entry(*d, "Kids"); kids && kids->as_array()) {
      stack.push_back({kids->as_array(), 0});
    }
    return {};
  };
  if (auto s = enter(*root->as_ref(), true); !s) return fail(s.error());
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.kids->size()) {
      stack.pop_back();
      continue;
    }
    const Object& kid = (*f.kids)[f.next++];
    if (const ObjectRef* r = kid.as_ref())
      if (auto s = enter(*r, false); !s) return fail(s.error());
  }
  return pages;
}

CoreError no_pages_error(const std::filesystem::path& path) {
  return CoreError::pdf(fmt::format("{} has no pages", path_display(path)));
}

bool normalise_page_tree(Document& doc) {
  Dict* cat = doc.catalog();
  const Object* root = cat ? cat->get("Pages") : nullptr;
  if (!root || !root->as_ref()) return false;
  const ObjectRef top = *root->as_ref();
  bool changed = false;
  if (is_page_dictionary(doc, top, true)) {
    Dict node;
    node.set("Type", name("Pages"));
    node.set("Kids", Array{top});
    node.set("Count", std::int64_t{1});
    const ObjectRef added = doc.add(std::move(node));
    doc.catalog()->set("Pages", added);
    doc.get(top)->as_dict()->set("Parent", added);
    return true;
  }
  // The root has no parent: one it names (its page, say) is a cycle to other readers.
  if (Dict* node = doc.get(top) ? doc.get(top)->as_dict() : nullptr; node && node->get("Parent")) {
    node->remove("Parent");
    changed = true;
  }
  // Post-order over the nodes (walk_pages' rule for what a node is), counting pages.
  struct Frame {
    ObjectRef node;
    std::size_t next = 0;
    std::int64_t pages = 0;
  };
  std::unordered_set<ObjectRef, ObjectRefHash> seen{top};
  std::vector<Frame> stack{{top}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    Dict* d = doc.get(f.node) ? doc.get(f.node)->as_dict() : nullptr;
    const Object* kids_entry = d ? doc.resolve_entry(*d, "Kids") : nullptr;
    const Array* kids = kids_entry ? kids_entry->as_array() : nullptr;
    if (kids && f.next < kids->size()) {
      const ObjectRef* kid = (*kids)[f.next++].as_ref();
      if (!kid || !seen.insert(*kid).second) continue;
      const Object* o = doc.get(*kid);
      if (o && o->as_dict() && is_page_tree_node(doc, *o->as_dict())) stack.push_back({*kid});
      else ++f.pages;
      continue;
    }
    const std::int64_t pages = f.pages;
    if (d) {
      const Object* count = d->get("Count");
      if (!count || !count->as_int() || *count->as_int() != pages) {
        d->set("Count", pages);
        changed = true;
      }
    }
    stack.pop_back();
    if (!stack.empty()) stack.back().pages += pages;
  }
  return changed;
}

const Object* find_inherited(const Document& doc, ObjectRef page, std::string_view name) {
  const Object* node = doc.get(page);
  const Dict* d = node ? node->as_dict() : nullptr;
  for (int i = 0; d && i < kMaxInheritDepth; ++i) {
    if (const Object* v = d->get(name)) return v;
    const Object* parent = d->get("Parent");
    if (!parent || !parent->as_ref()) return nullptr;
    const Object* p = doc.get(*parent->as_ref());
    d = p ? p->as_dict() : nullptr;
  }
  return nullptr;
}

}  // namespace velmar
