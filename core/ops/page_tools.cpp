#include "core/ops/page_tools.hpp"

#include <fmt/format.h>

#include <string>
#include <system_error>
#include <unordered_set>

#include "core/ops/pdf_document.hpp"
#include "core/pdf/destinations.hpp"
#include "core/pdf/page_tree.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

Status check_indices(const std::vector<std::size_t>& indices, std::size_t n) {
  for (std::size_t i : indices)
    if (i >= n) return fail(CoreError::pdf(fmt::format("page {} is outside 1-{}", i + 1, n)));
  return {};
}

// A merge input whose page tree cannot be followed, or lists a page that is not there,
// would lose pages without a word.
Status check_page_tree(const Document& doc, const fs::path& path) {
  auto pages = walk_pages(doc);
  Status s = pages ? check_pages_exist(doc, *pages) : Status(fail(pages.error()));
  if (!s) return fail(CoreError::pdf(fmt::format("{}: {}", path_display(path), s.error().text())));
  return {};
}

// The dictionary that `holder`'s `key` is or refers to, for changing.
Dict* dict_entry(Document& doc, Dict& holder, std::string_view key) {
  Object* v = holder.get(key);
  Object* d = v ? doc.resolve(*v) : nullptr;
  return d && !d->as_stream() ? d->as_dict() : nullptr;
}

// A field's partial name as UTF-8; empty without one.
std::string field_name(const Document& doc, const Dict& field) {
  const Object* t = doc.resolve_entry(field, "T");
  return t && t->as_string() ? text_string_to_utf8(t->as_string()->bytes) : std::string();
}

// The fields of the form of the catalogue `from` join the merged document's form (both
// in `doc`): a field whose name the form has already is renamed, so that the two stay
// apart; defaults of the joining form that differ move onto its fields; resources join
// where their names are free. A form made for other fields (XFA) does not come along.
void merge_form(Document& doc, ObjectRef from) {
  Object* other_cat = doc.get(from);
  Dict* other = other_cat && other_cat->as_dict() ? dict_entry(doc, *other_cat->as_dict(), "AcroForm") : nullptr;
  const Object* more = other ? doc.resolve_entry(*other, "Fields") : nullptr;
  Dict* cat = doc.catalog();
  if (!cat || !more || !more->as_array() || more->as_array()->empty()) return;
  Dict* form = dict_entry(doc, *cat, "AcroForm");
  if (!form) {
    Dict copy = *other;
    copy.set("Fields", *more->as_array());
    copy.remove("XFA");
    cat->set("AcroForm", std::move(copy));
    return;
  }
  Array fields;
  if (const Object* f = doc.resolve_entry(*form, "Fields"); f && f->as_array()) fields = *f->as_array();
  std::unordered_set<std::string> names;
  for (const Object& f : fields)
    if (const Object* d = doc.resolve(f); d && d->as_dict()) names.insert(field_name(doc, *d->as_dict()));
  for (Object f : *more->as_array()) {
    Object* d = doc.resolve(f);
    if (Dict* field = d && !d->as_stream() ? d->as_dict() : nullptr) {
      if (std::string n = field_name(doc, *field); !n.empty() && names.count(n)) {
        std::string free = n;
        for (unsigned k = 2; names.count(free); ++k) free = fmt::format("{}-{}", n, k);
        field->set("T", utf8_to_text_string(free));
      }
      names.insert(field_name(doc, *field));
      for (std::string_view key : {"DA", "Q"}) {
        const Object* theirs = doc.resolve_entry(*other, key);
        const Object* ours = doc.resolve_entry(*form, key);
        if (theirs && !field->get(key) && !(ours && *ours == *theirs)) field->set(key, *theirs);
      }
    }
    fields.push_back(std::move(f));
  }
  form->set("Fields", std::move(fields));
  if (const Object* order = doc.resolve_entry(*other, "CO"); order && order->as_array()) {
    Array co;
    if (const Object* o = doc.resolve_entry(*form, "CO"); o && o->as_array()) co = *o->as_array();
    co.insert(co.end(), order->as_array()->begin(), order->as_array()->end());
    form->set("CO", std::move(co));
  }
  if (const Object* res = doc.resolve_entry(*other, "DR"); res && res->as_dict()) {
    Dict dr = resolve_dict(doc, form->get("DR"));
    for (const auto& [category, entries] : res->as_dict()->entries()) {
      const Object* ours = dr.get(category);
      if (!ours) {
        dr.set(category, entries);
        continue;
      }
      Dict joined = resolve_dict(doc, ours);
      const Dict theirs = resolve_dict(doc, &entries);
      for (const auto& [k, v] : theirs.entries())
        if (!joined.get(k)) joined.set(k, v);
      dr.set(category, std::move(joined));
    }
    form->set("DR", std::move(dr));
  }
  if (const Object* need = doc.resolve_entry(*other, "NeedAppearances"); need && need->as_bool() && *need->as_bool())
    form->set("NeedAppearances", true);
  const Object* flags = doc.resolve_entry(*other, "SigFlags");
  const Object* own = doc.resolve_entry(*form, "SigFlags");
  if (flags && flags->as_int())
    form->set("SigFlags", *flags->as_int() | (own && own->as_int() ? *own->as_int() : 0));
  form->remove("XFA");
}

// The folders create_directories(dir) would make, deepest first.
std::vector<fs::path> missing_folders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::path p = dir.filename().empty() ? dir.parent_path() : dir;
  for (; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) out.push_back(p);
  return out;
}

// Until it is kept, takes away what a split created: the parts that took a free name,
// then the folders it made (each only when left empty). A part written over a file that
// was there before stays.
class SplitOutputs {
 public:
  explicit SplitOutputs(std::vector<fs::path> made) : made_(std::move(made)) {}
  SplitOutputs(const SplitOutputs&) = delete;
  SplitOutputs& operator=(const SplitOutputs&) = delete;
  ~SplitOutputs() {
    if (kept_) return;
    std::error_code ec;
    for (const fs::path& f : created_) fs::remove(f, ec);
    for (const fs::path& d : made_) fs::remove(d, ec);
  }
  // Whether the part's name is free, asked before the part is written.
  static bool is_free(const fs::path& part) {
    std::error_code ec;
    return fs::symlink_status(part, ec).type() == fs::file_type::not_found;
  }
  void add(const fs::path& part, bool was_free) {
    written_.push_back(part);
    if (was_free) created_.push_back(part);
  }
  std::vector<fs::path> keep() {
    kept_ = true;
    return std::move(written_);
  }

 private:
  std::vector<fs::path> made_, written_, created_;
  bool kept_ = false;
};

}  // namespace

std::vector<ObjectRef> pages_of_range(const std::vector<ObjectRef>& pages, PageRange range) {
  if (range.start > range.end || range.start >= pages.size()) return {};
  const std::size_t end = std::min(range.end, pages.size() - 1);
  return std::vector<ObjectRef>(pages.begin() + static_cast<std::ptrdiff_t>(range.start),
                                pages.begin() + static_cast<std::ptrdiff_t>(end) + 1);
}

std::vector<ObjectRef> pages_in_order(const std::vector<ObjectRef>& pages, const std::vector<std::size_t>& indices) {
  std::vector<ObjectRef> out;
  out.reserve(indices.size());
  for (std::size_t i : indices)
    if (i < pages.size()) out.push_back(pages[i]);
  return out;
}

Status merge_pdfs(const std::vector<fs::path>& inputs, const fs::path& output, const JobContext& ctx) {
  if (inputs.empty()) return fail(CoreError::pdf("no input files to merge"));
  if (auto s = ctx.cancel.check(); !s) return s;
  auto merged = load_pdf(inputs[0]);
  if (!merged) return fail(merged.error());
  if (auto s = check_page_tree(*merged, inputs[0]); !s) return s;
  pin_inherited_attrs(*merged);
  std::vector<ObjectRef> pages = page_refs(*merged);
  std::vector<OutlineEntry> outline = outline_entries(*merged);
  // The later inputs' names give way to the first's, whose catalogue the output keeps.
  Destinations first_names(*merged);
  const auto taken = [&](const std::string& n) { return first_names.defines(n); };
  ctx.report(1, inputs.size(), path_display(inputs[0]), kProgressSteps);
  for (std::size_t i = 1; i < inputs.size(); ++i) {
    if (auto s = ctx.cancel.check(); !s) return s;
    auto next = load_pdf(inputs[i]);
    if (!next) return fail(next.error());
    if (auto s = check_page_tree(*next, inputs[i]); !s) return s;
    pin_inherited_attrs(*next);
    make_destinations_explicit(*next, taken);
    merged->object_streams |= next->object_streams;
    next->renumber(merged->max_number() + 1);
    std::vector<OutlineEntry> more = outline_entries(*next);
    outline.insert(outline.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    std::vector<ObjectRef> next_pages = page_refs(*next);
    pages.insert(pages.end(), next_pages.begin(), next_pages.end());
    merged->absorb(*next);
    if (const Object* root = next->trailer.get("Root"); root && root->as_ref()) merge_form(*merged, *root->as_ref());
    ctx.report(i + 1, inputs.size(), path_display(inputs[i]), kProgressSteps);
  }
  if (auto s = set_page_tree(*merged, pages, outline); !s) return s;
  return save_renumbered(*merged, output, pages.size(), output_form(*merged));
}

Result<std::vector<fs::path>> split_pdf(const fs::path& input, const std::vector<PageRange>& ranges,
                                        const fs::path& output_dir, const JobContext& ctx) {
  auto doc = load_pdf(input);
  if (!doc) return fail(doc.error());
  pin_inherited_attrs(*doc);
  const std::vector<ObjectRef> pages = page_refs(*doc);
  const std::vector<OutlineEntry> outline = outline_entries(*doc);
  const std::size_t n = pages.size();
  for (const PageRange& r : ranges) {
    if (r.start >= n) return fail(CoreError::pdf(fmt::format("page {} is outside 1-{}", r.start + 1, n)));
    if (r.end >= n) return fail(CoreError::pdf(fmt::format("page {} is outside 1-{}", r.end + 1, n)));
    if (r.end < r.start) return fail(CoreError::pdf(fmt::format("invalid page range {}-{}", r.start + 1, r.end + 1)));
  }
  SplitOutputs outputs(missing_folders(output_dir));
  std::error_code ec;
  fs::create_directories(output_dir, ec);
  if (ec) return fail(CoreError::io(output_dir, ec));
  std::string base = path_display(input.stem());
  if (base.empty()) base = "document";

  const PageSet tree(pages.begin(), pages.end());
  StructureIndex structure(*doc, tree);
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    // A cancelled split keeps the parts it finished.
    if (auto s = ctx.cancel.check(); !s) {
      outputs.keep();
      return fail(s.error());
    }
    const PageRange& r = ranges[k];
    // Each part holds what a pruned full copy would hold, without copying the rest.
    const std::vector<ObjectRef> kept = pages_of_range(pages, r);
    auto part = page_subset(*doc, tree, structure, kept, outline);
    if (!part) return fail(part.error());
    const std::string file = r.start == r.end ? fmt::format("{}-{}.pdf", base, r.start + 1)
                                              : fmt::format("{}-{}-{}.pdf", base, r.start + 1, r.end + 1);
    fs::path out = output_dir / file;
    const bool free = SplitOutputs::is_free(out);
    if (auto s = save_renumbered(*part, out, kept.size(), PdfForm::Compact); !s) return fail(s.error());
    outputs.add(out, free);
    ctx.report(k + 1, ranges.size(), path_display(out), kProgressSteps);
  }
  return outputs.keep();
}

Status delete_pages(const fs::path& input, const std::vector<std::size_t>& pages, const fs::path& output) {
  auto doc = load_pdf(input);
  if (!doc) return fail(doc.error());
  const std::vector<ObjectRef> all = page_refs(*doc);
  if (auto s = check_indices(pages, all.size()); !s) return s;
  const std::unordered_set<std::size_t> drop(pages.begin(), pages.end());
  if (drop.size() == all.size()) return fail(CoreError::pdf("cannot delete every page of a document"));
  std::vector<ObjectRef> keep;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!drop.count(i)) keep.push_back(all[i]);
  return write_with_pages(*doc, keep, output, PdfForm::Compact);
}

Status reorder_pages(const fs::path& input, const std::vector<std::size_t>& order, const fs::path& output) {
  auto doc = load_pdf(input);
  if (!doc) return fail(doc.error());
  const std::vector<ObjectRef> all = page_refs(*doc);
  if (auto s = check_indices(order, all.size()); !s) return s;
  const std::unordered_set<std::size_t> distinct(order.begin(), order.end());
  if (order.size() != all.size() || distinct.size() != all.size())
    return fail(CoreError::pdf(fmt::format("page order must be a permutation of {} pages", all.size())));
  return write_with_pages(*doc, pages_in_order(all, order), output, output_form(*doc));
}

Status rotate_pages(const fs::path& input, const std::vector<std::size_t>& pages, std::int32_t angle,
                    const fs::path& output) {
  if (angle % 90 != 0) return fail(CoreError::pdf(fmt::format("rotation must be a multiple of 90 degrees, got {}", angle)));
  auto doc = load_pdf(input);
  if (!doc) return fail(doc.error());
  const std::vector<ObjectRef> all = page_refs(*doc);
  if (auto s = check_indices(pages, all.size()); !s) return s;
  if (auto s = check_pages_exist(*doc, all); !s) return s;
  for (std::size_t i : pages) {
    std::optional<Object> current = inherited_page_attr(*doc, all[i], "Rotate");
    const Object* resolved = current ? doc->resolve(*current) : nullptr;
    const std::int64_t* value = resolved ? resolved->as_int() : nullptr;
    const std::int64_t now = value ? *value : 0;
    auto page = expect_dict(*doc, all[i], "the page");
    if (!page) return fail(page.error());
    std::int64_t turned = (now % 360 + static_cast<std::int64_t>(angle)) % 360;
    if (turned < 0) turned += 360;
    (*page)->set("Rotate", turned);
  }
  return save_renumbered(*doc, output, all.size(), output_form(*doc));
}

}  // namespace velmar
