// The work of a PDF tools job and the page rules it shares with the screen. Runs on the
// job's thread; no interface state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/kit/tool_kind.hpp"
#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/job_env.hpp"

namespace velmar {

// The page count of a PDF, read through the PDF engine (bound first).
Result<std::size_t> pdf_page_count(const JobEnv& env, const std::filesystem::path& path);

// Zero-based page indices of a page text, ranges in the order written, repeats kept;
// a blank text gives every page.
Result<std::vector<std::size_t>> expand_page_list(std::string_view text, std::size_t page_count);

// Whether every character of the watermark text can be written by the watermark's font
// (the WinAnsi characters it encodes); invalid UTF-8 cannot.
bool watermark_text_encodable(std::string_view text);

// Applies `tool` to `files` and answers the written files: split a new folder
// "<stem>_split" beside the first file holding one PDF per range, every other tool one
// "<stem>_<tool>.pdf" beside the first file. Outputs are made apart and placed under a
// name nobody holds at that moment (the next " (n)" when the chosen one was taken), so
// no earlier file, and no other job's output, is ever replaced. A failed split leaves
// no folder.
Result<std::vector<std::filesystem::path>> run_pdf_tool(const JobEnv& env, ToolKind tool, const ToolOptions& options,
                                                        const std::vector<std::filesystem::path>& files,
                                                        const JobContext& ctx);

}  // namespace velmar
