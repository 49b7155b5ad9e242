// Page labels (the catalogue's PageLabels number tree) as they follow their pages into
// another document.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/pdf/object.hpp"

namespace velmar {

// The label one page shows, as a label dictionary: the style (S) and prefix (P) of its
// range where the range has them, and St, the number this page shows. nullopt for a page
// that no range covers.
using PageLabel = std::optional<Dict>;

// The labels of the document's first `pages` pages; empty when its catalogue has no
// label range that can be read.
std::vector<PageLabel> read_page_labels(const Document& doc, std::size_t pages);

// The PageLabels number tree (a dictionary with Nums) under which pages in the order of
// `labels` show those labels: a range starts at every page whose label does not carry
// on from the range before it, and a page that showed no label shows its page number.
Dict page_label_tree(const std::vector<PageLabel>& labels);

}  // namespace velmar
