// Merge: the pages of several PDF files, in order, in one file.
#pragma once

#include <filesystem>
#include <vector>

#include "core/error.hpp"
#include "core/job_context.hpp"

namespace velmar {

// Joins the inputs in order: pages and outlines of later files after earlier ones; the
// first file keeps its catalogue, version and document information, and later files'
// form fields, layers, attachments and page labels join it. Each page keeps the
// attributes it inherited in its own file. An input without pages fails the merge
// (no_pages_error). Progress after each input (its path, i of n); cancellation is seen
// before each input.
Status merge_pdfs(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                  const JobContext& ctx);

}  // namespace velmar
