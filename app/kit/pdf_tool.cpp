/*
 * Runs one PDF tool over the input files and answers the paths written. Split takes a path of its
 * own, since it fills a new folder with several files; the other tools go through write_output,
 * which lets them write in a scratch folder and then moves the result to a free name. Tools that
 * work on chosen pages first read the page count, because the page text can be turned into indices
 * only against it.
 */
#include "app/kit/pdf_tool.hpp"

#include <functional>

#include <fmt/format.h>

#include "app/kit/documents.hpp"
#include "app/kit/files.hpp"
#include "core/ops/compress.hpp"
#include "core/ops/images_to_pdf.hpp"
#include "core/ops/merge.hpp"
#include "core/ops/page_range.hpp"
#include "core/ops/page_tools.hpp"
#include "core/ops/pdf_document.hpp"
#include "core/ops/watermark.hpp"
#include "core/pdf/document.hpp"
#include "core/util/fs.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

// The tool writes apart; the result then takes the first free name from `output` on, so
// nothing that appeared meanwhile is replaced.
Result<fs::path> write_output(const fs::path& output, const std::function<Status(const fs::path&)>& write) {
  // The tools answer a bare status while make_new_output wants the path that was made, so this
  // hands back the name it was given.
  return make_new_output(output, OutputScratch::tool, [&](const fs::path& made) -> Result<fs::path> {
    if (auto written = write(made); !written) return fail(written.error());
    return made;
  });
}

Result<std::vector<fs::path>> split(const JobEnv& env, const ToolOptions& options, const fs::path& input,
                                    const JobContext& ctx) {
  auto count = pdf_page_count(env, input);
  if (!count) return fail(count.error());
  std::vector<PageRange> ranges;
  if (options.split_each) {
    // Both ends of a PageRange are zero-based and inclusive, so {i, i} is a single page; three
    // pages give {0, 0}, {1, 1}, {2, 2}.
    for (std::size_t i = 0; i < *count; ++i) ranges.push_back({i, i});
  } else {
    auto parsed = parse_page_ranges(options.pages, *count);
    if (!parsed) return fail(parsed.error());
    ranges = std::move(*parsed);
  }
  const fs::path parent = input.parent_path();
  std::error_code ec;
  // The new folder is made with a plain mkdir, which needs an existing parent. A bare file name
  // has an empty parent; then nothing is created and ec stays clear.
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) return fail(CoreError::io(parent, ec));
  auto folder = create_new_output_folder(parent / (path_stem_text(input) + "_split"));
  if (!folder) return fail(folder.error());
  // The cleanup after this call uses fs::remove, which deletes a folder only when it is empty, so
  // finished parts keep theirs. Its error lands in ec and does not displace the split's own error.
  auto parts = split_pdf(input, ranges, *folder, ctx);
  // A failed split took its parts away: the folder made for it goes too (a cancelled
  // one keeps its finished parts, and so its folder).
  if (!parts) fs::remove(*folder, ec);
  return parts;
}

// The tools that change pages of one document: the page list first, then the tool.
Result<fs::path> page_tool(const JobEnv& env, ToolKind tool, const ToolOptions& options, const fs::path& input,
                           const fs::path& output) {
  // Page count and page list are settled before write_output, so a bad page text fails before a
  // scratch folder is made.
  auto count = pdf_page_count(env, input);
  if (!count) return fail(count.error());
  auto pages = expand_page_list(options.pages, *count);
  if (!pages) return fail(pages.error());
  return write_output(output, [&](const fs::path& target) -> Status {
    switch (tool) {
      case ToolKind::rotate: return rotate_pages(input, *pages, static_cast<std::int32_t>(options.rotation), target);
      case ToolKind::delete_pages: return delete_pages(input, *pages, target);
      // run_pdf_tool sends rotate, delete_pages and reorder here, so the default stands for
      // reorder.
      default: return reorder_pages(input, *pages, target);
    }
  });
}

}  // namespace

Result<std::size_t> pdf_page_count(const JobEnv& env, const fs::path& path) {
  auto engine = load_pdf_engine(env.paths);
  if (!engine) return fail(engine.error());
  auto info = pdf_open_info(*engine, path);
  if (!info) return fail(info.error());
  return info->page_count;
}

Result<std::vector<std::size_t>> expand_page_list(std::string_view text, std::size_t page_count) {
  std::vector<std::size_t> pages;
  if (trim(text).empty()) {
    for (std::size_t i = 0; i < page_count; ++i) pages.push_back(i);
    return pages;
  }
  auto ranges = parse_page_ranges(text, page_count);
  if (!ranges) return fail(ranges.error());
  for (const PageRange& r : *ranges)
    for (std::size_t i = r.start; i <= r.end; ++i) pages.push_back(i);
  return pages;
}

bool watermark_text_encodable(std::string_view text) {
  std::size_t pos = 0;
  // next_char moves pos forward, which is what ends the loop. An empty text passes.
  while (pos < text.size())
    if (!watermark_char_to_winansi(next_char(text, pos))) return false;
  return true;
}

Result<std::vector<fs::path>> run_pdf_tool(const JobEnv& env, ToolKind tool, const ToolOptions& options,
                                           const std::vector<fs::path>& files, const JobContext& ctx) {
  // front() on an empty vector is undefined, so this test has to come first.
  if (files.empty()) return fail(CoreError::config(""));
  const fs::path& first = files.front();
  if (tool == ToolKind::split) return split(env, options, first, ctx);

  // "a.pdf" with delete_pages asks for "a_delete.pdf". The name may still change when the result
  // is placed, so callers must use the returned path.
  const fs::path output = output_path_beside(first, fmt::format("_{}", tool_name(tool)), "pdf");
  Result<fs::path> written;
  switch (tool) {
    case ToolKind::rotate:
    case ToolKind::delete_pages:
    case ToolKind::reorder:
      written = page_tool(env, tool, options, first, output);
      break;
    case ToolKind::watermark: {
      // The values are matched by position, so their order must follow the fields of
      // WatermarkOptions.
      const WatermarkOptions look{options.watermark_text, options.font_size, options.opacity, options.angle};
      written = write_output(output, [&](const fs::path& target) { return add_watermark(first, look, target, ctx); });
      break;
    }
    case ToolKind::compress:
      written = write_output(output, [&](const fs::path& target) -> Status {
        // A successful compress_pdf result is dropped here, because write_output takes a plain
        // Status.
        if (auto saved = compress_pdf(first, target, ctx); !saved) return fail(saved.error());
        return {};
      });
      break;
    case ToolKind::images:
      // images and merge receive the whole list in the caller's order; the other tools read just
      // the first file.
      written = write_output(output, [&](const fs::path& target) { return images_to_pdf(files, target, ctx); });
      break;
    case ToolKind::merge:
    case ToolKind::split:
      written = write_output(output, [&](const fs::path& target) { return merge_pdfs(files, target, ctx); });
      break;
  }
  if (!written) return fail(written.error());
  return std::vector<fs::path>{std::move(*written)};
}

}  // namespace velmar
