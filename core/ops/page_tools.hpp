// The page tools on one document: split, delete, reorder and rotate (merge in merge.hpp).
// Each loads its input into the object model, changes which pages there are (or how
// they are turned) and writes the result through save_renumbered (a temporary sibling
// renamed over the output, once it is checked to hold the catalogue and the pages
// meant); split and delete in the compact form, the others in the form of the input.
// Page labels follow their pages. An input without pages fails (no_pages_error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/ops/page_range.hpp"
#include "core/pdf/object.hpp"

namespace velmar {

// One file per range in `output_dir` (created with its parents), named "{stem}-{a}.pdf"
// or "{stem}-{a}-{b}.pdf"; answers the paths in range order. All ranges are checked
// before anything is written. A failed split removes the parts it created (not a file
// it wrote over) and the folders it made; a cancelled one keeps the parts it finished.
Result<std::vector<std::filesystem::path>> split_pdf(const std::filesystem::path& input,
                                                     const std::vector<PageRange>& ranges,
                                                     const std::filesystem::path& output_dir, const JobContext& ctx);

// Drops the listed pages (repeats count once); refuses to drop every page.
Status delete_pages(const std::filesystem::path& input, const std::vector<std::size_t>& pages,
                    const std::filesystem::path& output);

// Puts the pages in `order`, which must name every page exactly once.
Status reorder_pages(const std::filesystem::path& input, const std::vector<std::size_t>& order,
                     const std::filesystem::path& output);

// Turns the listed pages by `angle` (a multiple of 90, negative allowed); the result is
// stored on each page as 0, 90, 180 or 270. A page listed twice turns twice.
Status rotate_pages(const std::filesystem::path& input, const std::vector<std::size_t>& pages, std::int32_t angle,
                    const std::filesystem::path& output);

// Pages start..=end of the list, in order.
std::vector<ObjectRef> pages_of_range(const std::vector<ObjectRef>& pages, PageRange range);
// The pages at the indices, in the given order.
std::vector<ObjectRef> pages_in_order(const std::vector<ObjectRef>& pages, const std::vector<std::size_t>& indices);

}  // namespace velmar
