// The document outline: reading it (titles, levels, destination pages) and building a
// new one from a list of bookmarks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/pdf/object.hpp"

namespace velmar {

// At most this many outline items are read.
inline constexpr std::size_t kMaxOutlineItems = 1'000'000;

struct OutlineItem {
  std::string title;                // UTF-8
  unsigned level = 1;               // 1 for top-level items
  std::optional<ObjectRef> page;    // the page its destination shows, when it names one
  Array view;                       // its destination's view (destination_view)
  std::optional<Object> action;     // an action that names no page (Named, URI, ...), as stored
  bool heading = false;             // neither Dest nor A: it only holds the items below it
};

// The items depth first. Destinations are read from Dest or a GoTo action's D: explicit
// arrays, and names or strings looked up in the Dests name tree or the catalogue's Dests;
// an action of another kind is kept as it is (`action`); an item with neither is a heading.
// First/Next chains are followed with a visited set: an item met twice ends that chain.
// Never fails: what cannot be read is left out.
std::vector<OutlineItem> read_outline(const Document& doc);

// Drops from `out`'s catalogue the named destinations (its Dests and the Names tree's
// Dests) that show a page not in `pages`, reading them from `from` (the same numbering;
// `out` may be `from`). A tree that loses entries becomes one node of the kept pairs.
void keep_destinations_to(Document& out, const Document& from,
                          const std::unordered_set<ObjectRef, ObjectRefHash>& pages);

struct Bookmark {
  std::string title;                   // UTF-8
  std::optional<ObjectRef> page;       // none: a heading, unless it has an action
  std::optional<std::size_t> parent;   // index of an earlier bookmark
  std::array<float, 3> color{0, 0, 0};
  std::int64_t flags = 0;              // 1 italic, 2 bold
  Array view;                          // what follows the page in the destination; empty: Fit
  std::optional<Object> action;        // written as the item's action instead of a GoTo to `page`
};

// Adds outline dictionaries for the bookmarks (root first, then the items in order, each
// under the next free number; items open, each with a GoTo action to its page with its
// view, else the Fit view; a heading without either). Answers the root, or nullopt when there are no bookmarks.
std::optional<ObjectRef> build_outline(Document& doc, const std::vector<Bookmark>& bookmarks);

}  // namespace velmar
