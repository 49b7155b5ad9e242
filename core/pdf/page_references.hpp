// What still points at the pages a rebuilt page tree leaves out: the opening action,
// links, form fields, article threads and the structure tree.
#pragma once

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
// - the structure elements whose content is all on removed pages, with their ParentTree
//   and IDTree entries (a Pg naming a removed page leaves the elements kept); a tree
//   that cannot be followed soundly is left out, with MarkInfo.
void drop_references_to_pages(Document& out, const Document& from, const PageChoice& choice);

}  // namespace velmar
