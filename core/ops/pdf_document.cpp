/*
 * Turns PDF files into documents the page tools can edit and writes the edited ones back. Input
 * passes through load_pdf and tool_input, which settle the catalogue and the page tree before the
 * pages are listed. A rebuild goes through assemble_page_tree, either in place (set_page_tree) or
 * on a partial copy (page_subset), with old facts read from `source` and changes made in `doc`.
 * Output ends in write_pdf_file, whichever form is chosen. References change their numbers in
 * save_renumbered, so everything that names pages must be applied before it.
 */
#include "core/ops/pdf_document.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "core/pdf/outline.hpp"
#include "core/pdf/page_labels.hpp"
#include "core/pdf/page_tree.hpp"
#include "core/pdf/pdf_reader.hpp"
#include "core/pdf/pdf_writer.hpp"
#include "core/util/fs.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace {

// A dictionary written directly into the entry is refused, because the rebuild needs an object
// number to point Parent and Pages at. Whether the target exists is not checked here; the
// expect_dict calls that follow do that.
Result<ObjectRef> ref_entry(const Object* o, std::string_view what) {
  if (!o) return fail(CoreError::pdf(fmt::format("{} is missing", what)));
  if (!o->as_ref()) return fail(CoreError::pdf(fmt::format("expected a reference for {}, found {}", what, kind_name(o->kind()))));
  return *o->as_ref();
}

}  // namespace

Result<Document> load_pdf(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return fail(bytes.error());
  return parse_pdf(*bytes, path);
}

Result<Document> parse_pdf(std::string_view bytes, const std::filesystem::path& path, const ReadOptions& options) {
  auto doc = read_pdf(bytes, options);
  if (doc) return std::move(*doc);
  // The reader reports encryption as a kind of its own, so the user is told about the password
  // rather than about a syntax error.
  if (doc.error().kind == ReadError::Kind::Encrypted)
    return fail(CoreError::pdf(fmt::format("{} is password protected", path_display(path))));
  return fail(CoreError::pdf(fmt::format("{}: {}", path_display(path), doc.error().text)));
}

Status write_pdf_file(const std::filesystem::path& path, const std::function<Status(PdfSink&)>& write) {
  return write_file_atomic_with(path, [&](const WriteFn& to_file) -> Status {
    // The sink lives only for this one call, so `write` must not keep a reference to it.
    PdfSink sink(to_file);
    Status s = write(sink);
    if (!s && s.error().is(CoreError::Kind::Pdf))
      return fail(CoreError::pdf(fmt::format("{}: {}", path_display(path), s.error().text())));
    return s;
  }, FileSync::Fast);
}

PdfForm output_form(const Document& input) {
  return input.object_streams ? PdfForm::Compact : PdfForm::Standard;
}

Status save_pdf(const Document& doc, const std::filesystem::path& path, PdfForm form) {
  return write_pdf_file(path, [&](PdfSink& sink) {
    return form == PdfForm::Standard ? write_pdf(doc, sink) : write_compact_pdf(doc, sink);
  });
}

Status check_output(const Document& doc, std::size_t pages) {
  if (!doc.catalog()) return fail(CoreError::pdf("the output would have no catalogue"));
  // Asking for no pages fails even if the tree agrees, so a rebuild that lost its whole page list
  // cannot pass as a match of 0 with 0.
  if (pages == 0) return fail(CoreError::pdf("the output would hold no pages"));
  auto walked = walk_pages(doc);
  if (!walked) return fail(CoreError::pdf(fmt::format("the output's page tree is broken: {}", walked.error().text())));
  if (walked->size() != pages)
    return fail(CoreError::pdf(fmt::format("the output would hold {} pages, not {}", walked->size(), pages)));
  return {};
}

Status save_renumbered(Document& doc, const std::filesystem::path& path, std::size_t pages, PdfForm form) {
  // The check runs on the renumbered document, the very state that is written. ObjectRefs the
  // caller took earlier no longer name the same objects after this line.
  doc.renumber(1);
  if (auto s = check_output(doc, pages); !s) return s;
  return save_pdf(doc, path, form);
}

// A broken tree and an empty one look the same to the caller; input_pages is the one that tells
// them apart.
std::vector<ObjectRef> page_refs(const Document& doc) {
  auto pages = walk_pages(doc);
  return pages ? std::move(*pages) : std::vector<ObjectRef>{};
}

Result<std::vector<ObjectRef>> input_pages(const Document& doc, const std::filesystem::path& path) {
  auto pages = walk_pages(doc);
  if (!pages) return fail(CoreError::pdf(fmt::format("{}: {}", path_display(path), pages.error().text())));
  if (pages->empty()) return fail(no_pages_error(path));
  return std::move(*pages);
}

Result<ToolInput> tool_input(Document doc, const std::filesystem::path& path) {
  // A catalogue written into the trailer itself becomes an object of its own, so every
  // tool reads one trailer rule: Root names the catalogue.
  if (Object* root = doc.trailer.get("Root"); root && root->as_dict()) {
    // The dictionary is moved out before Root is set, since `root` points into the trailer entry
    // that the next line replaces.
    Object catalogue = std::move(*root);
    doc.trailer.set("Root", doc.add(std::move(catalogue)));
  }
  // This has to come before the pages are listed, so that the list describes the mended tree and
  // not the one that was read.
  const bool mended = normalise_page_tree(doc);
  auto pages = input_pages(doc, path);
  if (!pages) return fail(pages.error());
  return ToolInput{std::move(doc), std::move(*pages), mended};
}

Result<ToolInput> load_tool_input(const std::filesystem::path& path) {
  auto doc = load_pdf(path);
  if (!doc) return fail(doc.error());
  return tool_input(std::move(*doc), path);
}

std::optional<Object> inherited_page_attr(const Document& doc, ObjectRef page, std::string_view name) {
  const Object* v = find_inherited(doc, page, name);
  if (!v) return std::nullopt;
  return *v;
}

std::vector<OutlineEntry> outline_entries(const Document& doc) {
  std::vector<ObjectRef> pages = page_refs(doc);
  // An entry may point at an object that is not in the page tree; the set lets such entries be
  // dropped without searching the list for each one.
  std::unordered_set<ObjectRef, ObjectRefHash> page_set(pages.begin(), pages.end());
  std::vector<OutlineEntry> out;
  for (OutlineItem& item : read_outline(doc))
    if (item.action || item.heading) out.push_back({std::move(item.title), item.level, {}, {}, std::move(item.action)});
    else if (item.page && page_set.count(*item.page))
      out.push_back({std::move(item.title), item.level, *item.page, std::move(item.view), std::nullopt});
  return out;
}

std::optional<ObjectRef> rebuild_outline(Document& doc, const std::vector<ObjectRef>& pages,
                                         const std::vector<OutlineEntry>& entries) {
  std::unordered_set<ObjectRef, ObjectRefHash> kept(pages.begin(), pages.end());
  std::vector<Bookmark> bookmarks;
  // Holds the chain of kept entries above the current one, with levels strictly rising from bottom
  // to top. With levels 1, 2, 3, 2 and the first 2 dropped, the 3 finds the 1 on top and becomes
  // its child; the last 2 pops the 3 and also lands under the 1.
  std::vector<std::pair<unsigned, std::size_t>> stack;  // (level, bookmark index)
  if (!kept.empty()) {
    for (const OutlineEntry& e : entries) {
      if (e.page && !kept.count(*e.page)) continue;
      while (!stack.empty() && stack.back().first >= e.level) stack.pop_back();
      Bookmark b;
      b.title = e.title;
      b.page = e.page;
      b.view = e.view;
      b.action = e.action;
      if (!stack.empty()) b.parent = stack.back().second;
      // The index is taken before the push_back, so it is the position this bookmark is about to
      // get.
      stack.emplace_back(e.level, bookmarks.size());
      bookmarks.push_back(std::move(b));
    }
  }
  return build_outline(doc, bookmarks);
}

namespace {

// set_page_tree without the pruning; `doc` holds at least the objects this changes,
// `source` all of them under the same numbers (it may be `doc`); `choice.kept()` are
// the pages listed; `structure`, when given, indexes `source`.
Status assemble_page_tree(Document& doc, const Document& source, const PageChoice& choice,
                          StructureIndex* structure, const std::vector<OutlineEntry>& entries,
                          const std::vector<PageLabel>& labels) {
  // All pages are taken from the choice, so Kids, Parent, Count and the outline agree on one list.
  const std::vector<ObjectRef>& pages = choice.kept();
  auto root = ref_entry(doc.trailer.get("Root"), "the trailer's Root");
  if (!root) return fail(root.error());
  auto cat = expect_dict(doc, *root, "the catalogue");
  if (!cat) return fail(cat.error());
  auto tree = ref_entry((*cat)->get("Pages"), "the catalogue's Pages");
  if (!tree) return fail(tree.error());
  auto node = expect_dict(doc, *tree, "the page tree root");
  if (!node) return fail(node.error());
  // A catalogue whose Pages is a page itself gets a root node above that page.
  if (is_page_dictionary(source, *tree, true)) {
    Dict fresh;
    fresh.set("Type", name("Pages"));
    tree = doc.add(std::move(fresh));
    (*cat)->set("Pages", *tree);
    // `node` still points at the page here. Without fetching it again, the writes below would turn
    // that page into the Pages node.
    node = expect_dict(doc, *tree, "the page tree root");
  }
  // Each page keeps what it inherited; the new root passes on nothing (below), so that
  // no page takes another tree's attributes.
  for (ObjectRef page : pages) {
    // The old ancestors are looked up in `source`, because a partial `doc` need not hold them. In
    // place, this must precede the new Parent and the clearing of the root, or the inherited
    // values could no longer be found.
    auto d = expect_dict(doc, page, "the page");
    if (!d) return fail(d.error());
    if (const Object* o = source.get(page); o && o->as_dict()) pin_inherited(source, *o->as_dict(), **d);
  }
  // Read before the tree or the named destinations change.
  if (structure) drop_references_to_pages(doc, source, choice, *structure);
  else drop_references_to_pages(doc, source, choice);
  // A second loop, because the step above still needs the old Parent links when `doc` and `source`
  // are the same document.
  for (ObjectRef page : pages) {
    auto d = expect_dict(doc, page, "the page");
    if (!d) return fail(d.error());
    (*d)->set("Parent", *tree);
  }
  (*node)->set("Type", name("Pages"));
  (*node)->remove("Parent");
  for (std::string_view attr : kInheritableAttrs) (*node)->remove(attr);
  // The tree is flat: each kid is a leaf, so Count is simply the length of Kids.
  Array kids(pages.begin(), pages.end());
  (*node)->set("Kids", std::move(kids));
  (*node)->set("Count", static_cast<std::int64_t>(pages.size()));
  if (!labels.empty()) (*cat)->set("PageLabels", page_label_tree(labels));
  keep_destinations_to(doc, source, choice.kept_set());

  // Objects of a std::map stay where they are while others are added.
  std::optional<ObjectRef> outline = rebuild_outline(doc, pages, entries);
  if (outline) (*cat)->set("Outlines", *outline);
  else (*cat)->remove("Outlines");
  return {};
}

// Whatever else still names a removed page of `source` lets go of it; a removed leaf that
// is no page dictionary (the catalogue, a kept page's font) stays what else it is.
void drop_other_references(Document& doc, const Document& source, const PageChoice& choice) {
  // With no page removed there is nothing to let go of, and the pass over the document is spared.
  if (!choice.any_removed()) return;
  doc.drop_references_if([&](ObjectRef r) { return choice.removed(r) && is_page_dictionary(source, r); });
}

}  // namespace

Status set_page_tree(Document& doc, const std::vector<ObjectRef>& pages, const std::vector<OutlineEntry>& entries,
                     const std::vector<PageLabel>& labels) {
  // The old pages must be listed before the rebuild, as the new tree no longer says which pages
  // were removed.
  const std::vector<ObjectRef> all = page_refs(doc);
  const PageSet tree(all.begin(), all.end());
  const PageChoice choice(tree, pages);
  if (auto s = assemble_page_tree(doc, doc, choice, nullptr, entries, labels); !s) return s;
  drop_other_references(doc, doc, choice);
  // Pruning comes last: a removed page only becomes unreachable once the remaining references to
  // it are gone.
  doc.prune_unreachable();
  return {};
}

Result<Document> page_subset(const Document& doc, const PageSet& tree, StructureIndex& structure,
                             const std::vector<ObjectRef>& pages, const std::vector<OutlineEntry>& entries,
                             const std::vector<PageLabel>& labels) {
  Document part(doc.version);
  part.marker = doc.marker;
  part.trailer = doc.trailer;
  part.xref_kind = doc.xref_kind;
  part.object_streams = doc.object_streams;
  // New objects, such as the outline, then take numbers above those of `doc` and cannot clash with
  // objects copied in later under their old numbers.
  part.set_max_number(doc.max_number());
  // The objects the rebuild changes: catalogue, root Pages node and the listed pages.
  auto take = [&](const Object* ref) {
    // A missing entry or target is skipped without an error here; assemble_page_tree then fails on
    // it with a message that names it.
    if (!ref || !ref->as_ref()) return;
    if (const Object* o = doc.get(*ref->as_ref())) part.set(*ref->as_ref(), *o);
  };
  take(doc.trailer.get("Root"));
  // The root Pages node without its Kids, which the rebuild replaces anyway.
  if (const Dict* cat = doc.catalog()) {
    const Object* tree = cat->get("Pages");
    const Object* node = tree && tree->as_ref() ? doc.get(*tree->as_ref()) : nullptr;
    if (node && node->as_dict() && !node->as_stream()) {
      // The copy in `part` has no Kids, so questions about the old tree have to be put to `doc`.
      Dict copy;
      for (const auto& [k, v] : node->as_dict()->entries())
        if (k != "Kids") copy.set(k, v);
      part.set(*tree->as_ref(), std::move(copy));
    } else {
      take(tree);
    }
  }
  for (ObjectRef p : pages) {
    Object r = p;
    take(&r);
  }
  const PageChoice choice(tree, pages);
  if (auto s = assemble_page_tree(part, doc, choice, &structure, entries, labels); !s) return fail(s.error());
  // Filling after the rebuild follows the new tree rather than the old Kids, so pages left out are
  // not pulled in through them.
  part.fill_reachable_from(doc);
  // Objects just copied may still name removed pages, so the references can only be dropped now.
  // When no page was removed, nothing is cut loose and the pruning is skipped too.
  if (choice.any_removed()) {
    drop_other_references(part, doc, choice);
    part.prune_unreachable();
  }
  return part;
}

Status write_with_pages(Document& doc, const std::vector<ObjectRef>& all, const std::vector<ObjectRef>& pages,
                        const std::filesystem::path& path, PdfForm form) {
  // Outline and labels are read while the old tree still stands, since set_page_tree replaces
  // both.
  std::vector<OutlineEntry> entries = outline_entries(doc);
  const std::vector<PageLabel> all_labels = read_page_labels(doc, all.size());
  std::vector<PageLabel> labels;
  if (!all_labels.empty()) {
    // Labels are stored by old position, so each page is traced back to its place in `all`. If A,
    // B, C show i, ii, 1 and `pages` is C, A, the new labels are 1, i.
    std::unordered_map<ObjectRef, std::size_t, ObjectRefHash> index;
    for (std::size_t i = 0; i < all.size(); ++i) index.emplace(all[i], i);
    for (ObjectRef page : pages) {
      const auto at = index.find(page);
      // A page not found in `all` gets an empty label instead of being skipped, which keeps the
      // labels in step with `pages`.
      labels.push_back(at == index.end() ? std::nullopt : all_labels[at->second]);
    }
  }
  if (auto s = set_page_tree(doc, pages, entries, labels); !s) return s;
  // Only the number of pages is passed on, as the references in `pages` do not survive the
  // renumbering.
  return save_renumbered(doc, path, pages.size(), form);
}

// Describes the samples only; the caller supplies the data, one byte per colour component, and
// sets a Filter if the data is encoded.
Dict image_xobject_dict(std::uint32_t width, std::uint32_t height, std::string_view color_space) {
  Dict d;
  d.set("Type", name("XObject"));
  d.set("Subtype", name("Image"));
  d.set("Width", static_cast<std::int64_t>(width));
  d.set("Height", static_cast<std::int64_t>(height));
  d.set("ColorSpace", name(std::string(color_space)));
  d.set("BitsPerComponent", 8);
  return d;
}

}  // namespace velmar
