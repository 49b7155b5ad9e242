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

// What the output takes from each input in turn: its pages, outline entries and the
// labels its pages show (none at all unless some input has labels).
struct MergedParts {
  std::vector<ObjectRef> pages;
  std::vector<OutlineEntry> outline;
  std::vector<PageLabel> labels;
  bool labelled = false;

  void add(const Document& doc) {
    const std::vector<ObjectRef> more = page_refs(doc);
    std::vector<OutlineEntry> entries = outline_entries(doc);
    outline.insert(outline.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    std::vector<PageLabel> shown = read_page_labels(doc, more.size());
    labelled |= !shown.empty();
    shown.resize(more.size());
    labels.insert(labels.end(), std::make_move_iterator(shown.begin()), std::make_move_iterator(shown.end()));
    pages.insert(pages.end(), more.begin(), more.end());
  }
};

}  // namespace

Status merge_pdfs(const std::vector<fs::path>& inputs, const fs::path& output, const JobContext& ctx) {
  if (inputs.empty()) return fail(CoreError::pdf("no input files to merge"));
  if (auto s = ctx.cancel.check(); !s) return s;
  auto merged = load_pdf(inputs[0]);
  if (!merged) return fail(merged.error());
  if (auto s = merge_input_pages(*merged, inputs[0]); !s) return fail(s.error());
  MergedParts parts;
  parts.add(*merged);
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
    parts.add(*next);
    merged->absorb(*next);
    if (const Object* root = next->trailer.get("Root"); root && root->as_ref()) {
      merge_form(*merged, *root->as_ref());
      merge_optional_content(*merged, *root->as_ref());
      merge_embedded_files(*merged, *root->as_ref());
    }
    ctx.report(i + 1, inputs.size(), path_display(inputs[i]), kProgressSteps);
  }
  if (!parts.labelled) parts.labels.clear();
  if (auto s = set_page_tree(*merged, parts.pages, parts.outline, parts.labels); !s) return s;
  return save_renumbered(*merged, output, parts.pages.size(), output_form(*merged));
}

}  // namespace velmar
