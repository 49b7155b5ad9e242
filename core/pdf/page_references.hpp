// What still points at the pages a rebuilt page tree leaves out: the opening action,
// links, form fields, article threads and the structure tree.
#pragma once

#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/pdf/object.hpp"

namespace velmar {

using PageSet = std::unordered_set<ObjectRef, ObjectRefHash>;

// The pages of a document's page tree and those a rebuilt tree keeps (which may come
// from other documents too). Costs the kept pages only.
class PageChoice {
 public:
  PageChoice(const PageSet& tree, const std::vector<ObjectRef>& kept);

  const std::vector<ObjectRef>& kept() const { return kept_list_; }
  const PageSet& tree() const { return tree_; }
  const PageSet& kept_set() const { return kept_; }
  bool removed(ObjectRef page) const { return tree_.count(page) > 0 && kept_.count(page) == 0; }
  bool removed(std::optional<ObjectRef> page) const { return page && removed(*page); }
  bool any_removed() const { return any_removed_; }
  // The removed pages, in no particular order.
  std::vector<ObjectRef> removed_pages() const;

 private:
  const PageSet& tree_;
  const std::vector<ObjectRef>& kept_list_;
  PageSet kept_;
  bool any_removed_ = false;
};

// Drops from `out` what reaches a page the choice removes, reading from `from` (same
// numbering; `out` may be `from`, else it holds at least the catalogue and the kept
// pages and takes a copy of each object it changes):
// - the catalogue's OpenAction when it shows a removed page;
// - the Dest, or the GoTo action A, of an annotation on a kept page that shows one;
// - the widgets of form fields that sit on removed pages, and fields left without one;
// - the beads of article threads on removed pages, and threads left without one;
// - the structure elements whose content is all on removed pages, and those with neither
//   content nor a page (they belong to no part), with their ParentTree and IDTree
//   entries (a Pg naming a removed page leaves the elements kept); a tree that cannot be
//   followed soundly is left out, with MarkInfo.
void drop_references_to_pages(Document& out, const Document& from, const PageChoice& choice);

// A document's structure tree read once (which pages each element's content lies on),
// so that pruning it for each of many choices over `tree` costs what the choice keeps.
// Points into `doc` and `tree`, which must stay unchanged while it is used.
class StructureIndex {
 public:
  StructureIndex(const Document& doc, const PageSet& tree);
  ~StructureIndex();
  StructureIndex(const StructureIndex&) = delete;
  StructureIndex& operator=(const StructureIndex&) = delete;

  struct Tree;

 private:
  friend void drop_references_to_pages(Document&, const Document&, const PageChoice&, StructureIndex&);
  std::unique_ptr<Tree> tree_;  // null: no tree that can be pruned soundly
};

// drop_references_to_pages with the structure tree pruned through `structure`, an index
// of `from` over `choice.tree()`.
void drop_references_to_pages(Document& out, const Document& from, const PageChoice& choice,
                              StructureIndex& structure);

}  // namespace velmar
