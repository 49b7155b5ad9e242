// PDF documents for the page tools: loading (encrypted files refused), saving, the page
// list, inherited page attributes, the outline and a rebuilt flat page tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/pdf/object.hpp"
#include "core/pdf/page_labels.hpp"
#include "core/pdf/page_references.hpp"
#include "core/pdf/page_tree.hpp"
#include "core/pdf/pdf_reader.hpp"

namespace velmar {

// One outline entry as the page tools carry it from input to output.
struct OutlineEntry {
  std::string title;
  unsigned level = 1;  // top-level entries have level 1
  std::optional<ObjectRef> page;  // none: an action or a heading, kept whatever pages stay
  Array view;  // the view of its destination on the page (/XYZ left top zoom, ...); empty: Fit
  std::optional<Object> action;  // an action that names no page (Named, URI)
};

// Reads the whole file, then parse_pdf. Io with the path when it cannot be read.
Result<Document> load_pdf(const std::filesystem::path& path);

// Pdf "{path}: {reader's text}" for unreadable bytes, "{path} is password protected"
// when the trailer has an Encrypt entry. `path` is used in messages only.
Result<Document> parse_pdf(std::string_view bytes, const std::filesystem::path& path, const ReadOptions& options = {});

class PdfSink;

// Streams what `write` puts into an 8192-byte buffered sink into a temporary sibling
// that then replaces `path`. Io when the file cannot be created; a Pdf failure of
// `write` (a write error of the sink among them) as Pdf "{path}: {text}", any other
// passed on; `path` is left as it was on failure.
Status write_pdf_file(const std::filesystem::path& path, const std::function<Status(PdfSink&)>& write);

// How a page tool writes its output: the standard form (write_pdf), or the compact one
// (write_compact_pdf), which packs the small objects of a structure tree into object
// streams.
enum class PdfForm { Standard, Compact };

// The form for a tool's output from `input`: compact when some of its objects were read
// from object streams (the standard form would write them out several times larger).
PdfForm output_form(const Document& input);

// write_pdf_file with the writer of `form`.
Status save_pdf(const Document& doc, const std::filesystem::path& path, PdfForm form = PdfForm::Standard);

// The last check of every tool before it writes: Pdf unless `doc` has a catalogue whose
// page tree walks to `pages` pages, at least one (a kid that is not there is no page).
Status check_output(const Document& doc, std::size_t pages);

// Gives the objects dense numbers from 1 (Document::renumber), checks that the result
// holds its catalogue and `pages` pages (check_output), then writes the form through
// write_pdf_file: an output is never far larger than what it holds.
Status save_renumbered(Document& doc, const std::filesystem::path& path, std::size_t pages,
                       PdfForm form = PdfForm::Standard);

// The pages in page order; empty when the page tree cannot be followed.
std::vector<ObjectRef> page_refs(const Document& doc);

// The pages of a tool's input in page order: Pdf "{path}: {text}" when its page tree
// cannot be followed, no_pages_error when it lists none, so that no tool reads a file
// without pages as a document to change.
Result<std::vector<ObjectRef>> input_pages(const Document& doc, const std::filesystem::path& path);

// A tool's input with a catalogue written into the trailer made an object of its own, its
// page tree made one that every reader reads alike (normalise_page_tree, `mended` when
// that changed it) and its pages listed (input_pages). Every tool reads its inputs so.
struct ToolInput {
  Document doc;
  std::vector<ObjectRef> pages;
  bool mended = false;
};
Result<ToolInput> tool_input(Document doc, const std::filesystem::path& path);

// tool_input of the file read by load_pdf.
Result<ToolInput> load_tool_input(const std::filesystem::path& path);

// An owned copy of the page's attribute, or of its nearest ancestor's (references stay
// references); nullopt when none of 128 dictionaries has it.
std::optional<Object> inherited_page_attr(const Document& doc, ObjectRef page, std::string_view name);

// The outline entries whose destination is one of the document's pages, those whose
// action names no page and the headings (neither destination nor action); never fails.
std::vector<OutlineEntry> outline_entries(const Document& doc);

// A new outline for the entries whose page is listed and those without a page, when a
// page is listed (entries whose parent was dropped move under the nearest earlier kept entry of a smaller level, or to the top); nullopt
// when no entry is kept.
std::optional<ObjectRef> rebuild_outline(Document& doc, const std::vector<ObjectRef>& pages,
                                         const std::vector<OutlineEntry>& entries);

// The root Pages node gets exactly `pages` as Kids (Count set, Parent and inheritable
// attributes removed; a new node when the catalogue's Pages is a page), each page takes
// the inheritable attributes it had in its old tree and its Parent points at it, the
// catalogue's PageLabels become page_label_tree(labels) unless `labels` (what the listed
// pages show, in their order) is empty, named
// destinations to other pages are dropped, the outline is rebuilt, what points at a page
// of the old tree that is not listed lets go of it (drop_references_to_pages, every other
// reference nulled), and unreachable objects are pruned.
// Pdf with the object model's text when Root, the catalogue, Pages or a page is missing
// or of the wrong kind (the document is then half changed and must not be saved).
Status set_page_tree(Document& doc, const std::vector<ObjectRef>& pages, const std::vector<OutlineEntry>& entries,
                     const std::vector<PageLabel>& labels = {});

// What a copy of `doc` holds after set_page_tree(copy, pages, entries, labels), built without
// copying the objects that the pruning would drop. `tree` holds the pages of `doc`'s
// page tree (page_refs) and `structure` indexes `doc` over it, both taken once for
// many subsets.
Result<Document> page_subset(const Document& doc, const PageSet& tree, StructureIndex& structure,
                             const std::vector<ObjectRef>& pages, const std::vector<OutlineEntry>& entries,
                             const std::vector<PageLabel>& labels = {});

// outline_entries, set_page_tree with `pages` and the labels they showed among `all`
// (the document's pages, page_refs), save_renumbered.
Status write_with_pages(Document& doc, const std::vector<ObjectRef>& all, const std::vector<ObjectRef>& pages,
                        const std::filesystem::path& path, PdfForm form = PdfForm::Standard);

// Type XObject, Subtype Image, Width, Height, ColorSpace, BitsPerComponent 8.
Dict image_xobject_dict(std::uint32_t width, std::uint32_t height, std::string_view color_space);

}  // namespace velmar
