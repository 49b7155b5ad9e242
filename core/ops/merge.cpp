#include "core/ops/merge.hpp"

#include <fmt/format.h>

#include <iterator>
#include <string>

#include "core/ops/pdf_document.hpp"
#include "core/pdf/destinations.hpp"
#include "core/pdf/embedded_files.hpp"
#include "core/pdf/forms.hpp"
#include "core/pdf/optional_content.hpp"
#include "core/pdf/page_labels.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

// The pages of a merge input, each of them there: an input that would add no page, or
// leave a hole in the page tree, would lose pages without a word.
Result<std::vector<ObjectRef>> merge_input_pages(const Document& doc, const fs::path& path) {
  auto pages = input_pages(doc, path);
  if (!pages) return pages;
  if (auto s = check_pages_exist(doc, *pages); !s)
    return fail(CoreError::pdf(fmt::format("{}: {}", path_display(path), s.error().text())));
  return pages;
}

}  // namespace

Status merge_pdfs(const std::vector<fs::path>& inputs, const fs::path& output, const JobContext& ctx) {
  if (inputs.empty()) return fail(CoreError::pdf("no input files to merge"));
  if (auto s = ctx.cancel.check(); !s) return s;
  auto merged = load_pdf(inputs[0]);
  if (!merged) return fail(merged.error());
  auto first_pages = merge_input_pages(*merged, inputs[0]);
  if (!first_pages) return fail(first_pages.error());
  std::vector<ObjectRef> pages = std::move(*first_pages);
  std::vector<OutlineEntry> outline = outline_entries(*merged);
  std::vector<PageLabel> labels = read_page_labels(*merged, pages.size());
  bool labelled = !labels.empty();
  labels.resize(pages.size());
  // The later inputs' names give way to the first's, whose catalogue the output keeps.
  Destinations first_names(*merged);
  const auto taken = [&](const std::string& n) { return first_names.defines(n); };
  ctx.report(1, inputs.size(), path_display(inputs[0]), kProgressSteps);
  for (std::size_t i = 1; i < inputs.size(); ++i) {
    if (auto s = ctx.cancel.check(); !s) return s;
    auto next = load_pdf(inputs[i]);
    if (!next) return fail(next.error());
    if (auto s = merge_input_pages(*next, inputs[i]); !s) return fail(s.error());
    make_destinations_explicit(*next, taken);
    merged->object_streams |= next->object_streams;
    next->renumber(merged->max_number() + 1);
    std::vector<OutlineEntry> more = outline_entries(*next);
    outline.insert(outline.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    const std::vector<ObjectRef> next_pages = page_refs(*next);
    std::vector<PageLabel> next_labels = read_page_labels(*next, next_pages.size());
    labelled |= !next_labels.empty();
    next_labels.resize(next_pages.size());
    labels.insert(labels.end(), std::make_move_iterator(next_labels.begin()), std::make_move_iterator(next_labels.end()));
    pages.insert(pages.end(), next_pages.begin(), next_pages.end());
    merged->absorb(*next);
    if (const Object* root = next->trailer.get("Root"); root && root->as_ref()) {
      merge_form(*merged, *root->as_ref());
      merge_optional_content(*merged, *root->as_ref());
      merge_embedded_files(*merged, *root->as_ref());
    }
    ctx.report(i + 1, inputs.size(), path_display(inputs[i]), kProgressSteps);
  }
  if (!labelled) labels.clear();
  if (auto s = set_page_tree(*merged, pages, outline, labels); !s) return s;
  return save_renumbered(*merged, output, pages.size(), output_form(*merged));
}

}  // namespace velmar
