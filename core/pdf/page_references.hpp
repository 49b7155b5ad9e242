// What still points at the pages a rebuilt page tree leaves out: the opening action,
// links, form fields and the structure tree.
#pragma once

#include <unordered_set>
#include <vector>

#include "core/pdf/object.hpp"

namespace velmar {

using PageSet = std::unordered_set<ObjectRef, ObjectRefHash>;

// Drops from `out` what reaches one of `removed` (pages of `from` that `kept` leaves
// out), reading from `from` (same numbering; `out` may be `from`, else it holds at least
// the catalogue and the kept pages and takes a copy of each object it changes):
// - the catalogue's OpenAction when it shows a removed page;
// - the Dest, or the GoTo action A, of an annotation on a kept page that shows one;
// - the widgets of form fields that sit on removed pages, and fields left without one;
// - the structure elements whose content is all on removed pages, with their ParentTree
//   and IDTree entries (a Pg naming a removed page leaves the elements kept); a tree
//   that cannot be followed soundly is left out, with MarkInfo.
void drop_references_to_pages(Document& out, const Document& from, const std::vector<ObjectRef>& kept,
                              const PageSet& removed);

}  // namespace velmar
