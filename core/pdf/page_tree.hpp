// Page-tree walks over the object model: the pages in order and inherited attributes.
#pragma once

#include <filesystem>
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

// A leaf of the page tree that is a page of its own: a dictionary that is not the
// catalogue, no tree node, and typed Page or not typed at all (an entry whose value is
// null or names nothing counts as absent). The catalogue's Pages (`root`) must also show
// a page's Type or Contents: without them it is an empty tree. Other leaves the tree
// lists (the catalogue, a font) are read as pages, as qpdf reads them, but a leaf taken
// out of the tree stays whatever else it is.
bool is_page_dictionary(const Document& doc, ObjectRef leaf, bool root = false);

// The pages in page order: from the catalogue's Pages through Kids, depth first. A node
// below the root is a page unless it has a Kids array or its Type is Pages; the root is
// one only when it is a page dictionary. Kids that are not references are passed over.
// A node met twice (a loop, or a page listed twice) fails, as does a missing catalogue
// or page tree.
Result<std::vector<ObjectRef>> walk_pages(const Document& doc);

// Pdf "{path} has no pages": what every reader of a document without pages answers.
CoreError no_pages_error(const std::filesystem::path& path);

// Makes the tree walk_pages reads one that every reader reads alike: a catalogue's
// Pages that is a page itself gets a Pages node above it, the root node loses a Parent,
// and each node's Count becomes the number of pages below it. Answers whether anything changed; the tree must walk
// (walk_pages succeeds).
bool normalise_page_tree(Document& doc);

// The page's own entry `name`, else the nearest ancestor's through Parent (references
// not followed in the answer); null when none of kMaxInheritDepth dictionaries has it.
const Object* find_inherited(const Document& doc, ObjectRef page, std::string_view name);

}  // namespace velmar
