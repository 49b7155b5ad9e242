// Page-tree walks over the object model: the pages in order and inherited attributes.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/pdf/object.hpp"

namespace velmar {

// An inherited attribute is looked for in at most this many dictionaries (the page and
// its ancestors).
inline constexpr int kMaxInheritDepth = 128;

// A node of the page tree above the pages: it has a Kids array or its Type is Pages.
bool is_page_tree_node(const Document& doc, const Dict& node);

// The catalogue's Pages is a page itself only when it is no tree node and has a page's
// Type or Contents; otherwise it is the root node (without Kids it holds no pages).
bool is_page_as_root(const Document& doc, const Dict& root);

// A leaf of the page tree that is a page dictionary of its own: Type Page and not the
// catalogue. Other leaves (the catalogue or a font listed in Kids) are read as pages, as
// qpdf reads them, but a leaf taken out of the tree stays whatever else it is.
bool is_page_dictionary(const Document& doc, ObjectRef leaf);

// The pages in page order: from the catalogue's Pages through Kids, depth first. A node
// below the root is a page unless it has a Kids array or its Type is Pages. Kids that are not
// references are passed over. A node met twice (a loop, or a page listed twice) fails,
// as does a missing catalogue or page tree.
Result<std::vector<ObjectRef>> walk_pages(const Document& doc);

// The page's own entry `name`, else the nearest ancestor's through Parent (references
// not followed in the answer); null when none of kMaxInheritDepth dictionaries has it.
const Object* find_inherited(const Document& doc, ObjectRef page, std::string_view name);

}  // namespace velmar
