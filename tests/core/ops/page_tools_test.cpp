// The page tools on files made at test time, checked with pdftotext and qpdf.
#include "core/ops/merge.hpp"
#include "core/ops/page_tools.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <cstring>
#include <mutex>
#include <tuple>

#include "core/ops/compress.hpp"
#include "core/ops/pdf_document.hpp"
#include "core/ops/watermark.hpp"
#include "core/pdf/page_tree.hpp"
#include "core/pdf/pdf_writer.hpp"
#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "tests/support/page_tool_fixtures.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/progress_recorder.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Strings = std::vector<std::string>;
using test::Recorder;

class PageTools : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path p = dir / name;
    test::write_bytes(p, bytes);
    return p;
  }
  std::int64_t rotate_of(const fs::path& pdf, std::size_t page) {
    auto doc = load_pdf(pdf);
    EXPECT_TRUE(doc) << doc.error();
    const Object* r = doc->get(page_refs(*doc).at(page))->as_dict()->get("Rotate");
    return r && r->as_int() ? *r->as_int() : -1;
  }
  TempDir dir;
};

TEST_F(PageTools, MergeKeepsPageAndOutlineOrder) {
  fs::path a = write("a.pdf", test::outlined_pdf(3, {{1, "A1", 0}, {2, "A2", 2}}, "A"));
  fs::path b = write("b.pdf", test::outlined_pdf(2, {{1, "B1", 1}}, "B"));
  Recorder rec;
  ASSERT_TRUE(merge_pdfs({a, b}, dir / "m.pdf", rec.ctx()));
  EXPECT_EQ(test::pdftotext_pages(dir / "m.pdf"), (Strings{"A1", "A2", "A3", "B1", "B2"}));
  EXPECT_EQ(test::qpdf_outline(dir / "m.pdf"), (Strings{"1:A1@1", "2:A2@3", "1:B1@5"}));
  std::string report;
  EXPECT_TRUE(test::qpdf_check_clean(dir / "m.pdf", &report)) << report;
  ASSERT_EQ(rec.seen->size(), 2u);
  EXPECT_EQ((*rec.seen)[1], (Progress{b.string(), 2, 2, kProgressSteps}));

  // One file is rewritten with a flat tree.
  ASSERT_TRUE(merge_pdfs({a}, dir / "one.pdf", Recorder{}.ctx()));
  EXPECT_EQ(test::pdftotext_pages(dir / "one.pdf"), (Strings{"A1", "A2", "A3"}));
}

// Headings (items with neither destination nor action) stay where they were, with the
// items below them kept under them, through every tool that rebuilds the outline.
TEST_F(PageTools, OutlineHeadingsKeepTheirPlaceAndChildren) {
  const fs::path in = write("in.pdf", test::outlined_pdf(4, {{1, "Part A", 0, "/Fit", "", true},
                                                             {2, "a1", 0},
                                                             {2, "a2", 1},
                                                             {1, "Part B", 0, "/Fit", "", true},
                                                             {2, "b1", 2},
                                                             {3, "Notes", 0, "/Fit", "", true},
                                                             {4, "deep", 3}}));
  const fs::path out = dir / "out.pdf";
  const std::vector<std::pair<const char*, std::function<Status()>>> runs = {
      {"delete", [&] { return delete_pages(in, {1}, out); }},
      {"reorder", [&] { return reorder_pages(in, {3, 2, 1, 0}, out); }},
      {"merge", [&] { return merge_pdfs({in, in}, out, Recorder{}.ctx()); }},
      {"split",
       [&]() -> Status {
         auto parts = split_pdf(in, {{2, 3}}, dir / "parts", Recorder{}.ctx());
         if (!parts) return fail(parts.error());
         fs::rename(parts->at(0), out);
         return {};
       }},
  };
  const std::map<std::string, Strings> expected = {
      {"delete", {"1:Part A@0", "2:a1@1", "1:Part B@0", "2:b1@2", "3:Notes@0", "4:deep@3"}},
      {"reorder", {"1:Part A@0", "2:a1@4", "2:a2@3", "1:Part B@0", "2:b1@2", "3:Notes@0", "4:deep@1"}},
      {"merge",
       {"1:Part A@0", "2:a1@1", "2:a2@2", "1:Part B@0", "2:b1@3", "3:Notes@0", "4:deep@4", "1:Part A@0", "2:a1@5",
        "2:a2@6", "1:Part B@0", "2:b1@7", "3:Notes@0", "4:deep@8"}},
      {"split", {"1:Part A@0", "1:Part B@0", "2:b1@1", "3:Notes@0", "4:deep@2"}},
  };
  for (const auto& [tool, run] : runs) {
    SCOPED_TRACE(tool);
    const Status s = run();
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(test::qpdf_outline(out), expected.at(tool));
    std::string report;
    EXPECT_TRUE(test::qpdf_check_clean(out, &report)) << report;
    fs::remove(out);
  }
}

TEST_F(PageTools, MergeProgressAndCancellation) {
  std::vector<fs::path> in{write("1.pdf", test::labelled_pdf(1, "X")), write("2.pdf", test::labelled_pdf(1, "Y")),
                           write("3.pdf", test::labelled_pdf(1, "Z"))};
  Recorder all;
  ASSERT_TRUE(merge_pdfs(in, dir / "all.pdf", all.ctx()));
  ASSERT_EQ(all.seen->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*all.seen)[i], (Progress{in[i].string(), i + 1, 3, kProgressSteps}));

  Recorder second;  // cancelled while the second input is added
  second.cancel_at = 2;
  auto s = merge_pdfs(in, dir / "cancelled.pdf", second.ctx());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(CoreError::Kind::Cancelled));
  EXPECT_EQ(second.seen->size(), 2u);
  EXPECT_FALSE(fs::exists(dir / "cancelled.pdf"));

  Recorder last;  // too late to be seen
  last.cancel_at = 3;
  ASSERT_TRUE(merge_pdfs(in, dir / "late.pdf", last.ctx()));
  EXPECT_EQ(test::pdftotext_pages(dir / "late.pdf"), (Strings{"X1", "Y1", "Z1"}));

  auto none = merge_pdfs({}, dir / "x.pdf", Recorder{}.ctx());
  EXPECT_EQ(none.error().text(), "no input files to merge");
  auto missing = merge_pdfs({in[0], dir / "gone.pdf"}, dir / "x.pdf", Recorder{}.ctx());
  EXPECT_TRUE(missing.error().is(CoreError::Kind::Io));
  EXPECT_FALSE(fs::exists(dir / "x.pdf"));
}

TEST_F(PageTools, SplitNamesPartsAndKeepsTheirOutline) {
  fs::path in = write("report.pdf", test::outlined_pdf(10, {{1, "two", 1}, {1, "five", 4}, {1, "nine", 8}}));
  Recorder rec;
  auto parts = split_pdf(in, {{0, 2}, {4, 4}}, dir / "out" / "deep", rec.ctx());
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_EQ(*parts, (std::vector<fs::path>{dir / "out/deep/report-1-3.pdf", dir / "out/deep/report-5.pdf"}));
  EXPECT_EQ(test::pdftotext_pages((*parts)[0]), (Strings{"P1", "P2", "P3"}));
  EXPECT_EQ(test::pdftotext_pages((*parts)[1]), (Strings{"P5"}));
  EXPECT_EQ(test::qpdf_outline((*parts)[0]), (Strings{"1:two@2"}));
  EXPECT_EQ(test::qpdf_outline((*parts)[1]), (Strings{"1:five@1"}));
  for (const auto& p : *parts) {
    EXPECT_TRUE(test::qpdf_check_clean(p));
    // Written with object streams, so a 1.4 input's parts say 1.5.
    EXPECT_EQ(test::read_bytes(p).rfind("%PDF-1.5\n", 0), 0u);
  }
  ASSERT_EQ(rec.seen->size(), 2u);
  EXPECT_EQ((*rec.seen)[0], (Progress{(*parts)[0].string(), 1, 2, kProgressSteps}));
  EXPECT_EQ((*rec.seen)[1].done, 2u);

  // A part holds what a full copy pruned by the rebuild would hold, object for object,
  // numbered densely (its object streams and cross-reference stream after them).
  auto doc = load_pdf(in);
  auto outline = outline_entries(*doc);
  auto pages = page_refs(*doc);
  Document copy = *doc;
  ASSERT_TRUE(set_page_tree(copy, pages_of_range(pages, {4, 4}), outline));
  copy.renumber(1);
  auto part = load_pdf((*parts)[1]);
  std::size_t held = 0;
  for (const auto& [r, o] : part->objects()) held += !is_layout_object(o);
  ASSERT_EQ(held, copy.object_count());
  EXPECT_EQ(part->xref_kind, XrefKind::Stream);
  EXPECT_EQ(part->max_number(), part->object_count());
  for (const auto& [r, o] : copy.objects()) {
    ASSERT_TRUE(part->get(r)) << ref_text(r);
    EXPECT_EQ(part->get(r)->kind(), o.kind()) << ref_text(r);
    if (o.as_stream()) {
      EXPECT_EQ(part->get(r)->as_stream()->data, o.as_stream()->data) << ref_text(r);
    }
  }

  auto bad = split_pdf(in, {{0, 0}, {4, 2}}, dir / "never", Recorder{}.ctx());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid page range 5-3");
  EXPECT_FALSE(fs::exists(dir / "never"));
  EXPECT_EQ(split_pdf(in, {{10, 11}}, dir / "never", Recorder{}.ctx()).error().text(), "page 11 is outside 1-10");
  EXPECT_EQ(split_pdf(in, {{8, 10}}, dir / "never", Recorder{}.ctx()).error().text(), "page 11 is outside 1-10");
  auto empty = split_pdf(in, {}, dir / "empty", Recorder{}.ctx());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(fs::is_directory(dir / "empty"));

  Recorder cancel;
  cancel.cancel_at = 1;
  auto cancelled = split_pdf(in, {{0, 0}, {1, 1}}, dir / "c", cancel.ctx());
  EXPECT_TRUE(cancelled.error().is(CoreError::Kind::Cancelled));
  EXPECT_TRUE(fs::exists(dir / "c/report-1.pdf"));
  EXPECT_FALSE(fs::exists(dir / "c/report-2.pdf"));
}

TEST_F(PageTools, DeleteAndReorder) {
  fs::path in = write("in.pdf", test::labelled_pdf(3));
  ASSERT_TRUE(delete_pages(in, {0, 0}, dir / "d.pdf"));
  EXPECT_EQ(test::pdftotext_pages(dir / "d.pdf"), (Strings{"P2", "P3"}));
  EXPECT_TRUE(test::qpdf_check_clean(dir / "d.pdf"));
  EXPECT_EQ(test::read_bytes(dir / "d.pdf").rfind("%PDF-1.5\n", 0), 0u);  // object streams, as split
  for (const auto& all : {std::vector<std::size_t>{0, 1, 2}, std::vector<std::size_t>{2, 1, 0, 0}})
    EXPECT_EQ(delete_pages(in, all, dir / "x.pdf").error().text(), "cannot delete every page of a document");
  EXPECT_EQ(delete_pages(in, {1, 3}, dir / "x.pdf").error().text(), "page 4 is outside 1-3");

  ASSERT_TRUE(reorder_pages(in, {2, 0, 1}, dir / "r.pdf"));
  EXPECT_EQ(test::pdftotext_pages(dir / "r.pdf"), (Strings{"P3", "P1", "P2"}));
  EXPECT_TRUE(test::qpdf_check_clean(dir / "r.pdf"));
  for (const auto& bad : {std::vector<std::size_t>{0, 0, 1}, std::vector<std::size_t>{0, 1}})
    EXPECT_EQ(reorder_pages(in, bad, dir / "x.pdf").error().text(), "page order must be a permutation of 3 pages");
  EXPECT_EQ(reorder_pages(in, {0, 1, 5}, dir / "x.pdf").error().text(), "page 6 is outside 1-3");
  EXPECT_FALSE(fs::exists(dir / "x.pdf"));
}

TEST_F(PageTools, RotateNormalisesAndResolvesInheritance) {
  fs::path in = write("in.pdf", test::labelled_pdf(2));
  EXPECT_EQ(rotate_pages(in, {0}, 45, dir / "x.pdf").error().text(), "rotation must be a multiple of 90 degrees, got 45");
  EXPECT_EQ(rotate_pages(in, {2}, 90, dir / "x.pdf").error().text(), "page 3 is outside 1-2");
  ASSERT_TRUE(rotate_pages(in, {0}, -90, dir / "neg.pdf"));
  EXPECT_EQ(rotate_of(dir / "neg.pdf", 0), 270);
  EXPECT_EQ(rotate_of(dir / "neg.pdf", 1), -1);
  ASSERT_TRUE(rotate_pages(in, {0, 0}, 90, dir / "twice.pdf"));
  EXPECT_EQ(rotate_of(dir / "twice.pdf", 0), 180);
  ASSERT_TRUE(rotate_pages(in, {1}, -810, dir / "big.pdf"));
  EXPECT_EQ(rotate_of(dir / "big.pdf", 1), 270);

  // Rotate 90 only on the parent Pages node.
  std::string inherited = test::labelled_pdf(2);
  inherited.replace(inherited.find("/Type /Pages"), 12, "/Type /Pages /Rotate 90");
  fs::path parent = write("parent.pdf", inherited);
  ASSERT_TRUE(rotate_pages(parent, {0}, 90, dir / "p.pdf"));
  EXPECT_EQ(rotate_of(dir / "p.pdf", 0), 180);
  auto out = load_pdf(dir / "p.pdf");
  EXPECT_EQ(*out->get({2, 0})->as_dict()->get("Rotate")->as_int(), 90);
  EXPECT_TRUE(test::qpdf_check_clean(dir / "p.pdf"));
  EXPECT_EQ(rotate_of(dir / "p.pdf", 1), -1);  // the second page still inherits 90
}

// The text of object `num` as first written in `pdf`.
std::string object_in(const std::string& pdf, unsigned num) {
  const std::string head = fmt::format("\n{} 0 obj\n", num);
  const std::size_t at = pdf.find(head) + head.size();
  return pdf.substr(at, pdf.find("\nendobj", at) - at);
}

// The keys of the catalogue's Dests and of its Names tree's Dests, sorted.
Strings named_destinations(const Document& doc) {
  Strings keys;
  const Dict* cat = doc.catalog();
  if (const Object* d = doc.resolve_entry(*cat, "Dests"); d && d->as_dict())
    for (const auto& e : d->as_dict()->entries()) keys.push_back("/" + e.first);
  const Object* names = doc.resolve_entry(*cat, "Names");
  std::vector<const Object*> work{names ? doc.resolve_entry(*names->as_dict(), "Dests") : nullptr};
  while (!work.empty()) {
    const Object* node = work.back();
    work.pop_back();
    if (!node || !node->as_dict()) continue;
    if (const Object* pairs = doc.resolve_entry(*node->as_dict(), "Names"); pairs && pairs->as_array())
      for (std::size_t i = 0; i < pairs->as_array()->size(); i += 2)
        keys.push_back((*pairs->as_array())[i].as_string()->bytes);
    if (const Object* kids = doc.resolve_entry(*node->as_dict(), "Kids"); kids && kids->as_array())
      for (const Object& k : *kids->as_array()) work.push_back(doc.resolve(k));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::size_t page_objects(const Document& doc) {
  std::size_t n = 0;
  for (const auto& [r, o] : doc.objects())
    if (const Dict* d = o.as_dict(); d && d->get("Type") && d->get("Type")->is_name("Page")) ++n;
  return n;
}

TEST_F(PageTools, EveryToolWritesCleanOutputsOfOddShapes) {
  // The catalogue's Pages is the page itself.
  const std::string leaf = test::assemble_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>",
       "<< /Type /Page /MediaBox [0 0 200 200] /Resources << /Font << /F1 4 0 R >> >> /Contents 3 0 R >>",
       "<< /Length 34 >>\nstream\nBT /F1 12 Tf 20 100 Td (L1) Tj ET\nendstream",
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  // One object numbered at the limit.
  const std::string two = test::labelled_pdf(2);
  const std::string far = test::incremental_update(
      test::incremental_update(two, kMaxObjectNumber, "(far)"), 1,
      fmt::format("<< /Type /Catalog /Pages 2 0 R /Far {} 0 R >>", kMaxObjectNumber));
  struct Case {
    const char* name;
    std::string bytes;
    Strings pages;
  };
  // The catalogue written into the trailer, as some writers do and rotate keeps it.
  std::string direct_root = two;
  direct_root.replace(direct_root.rfind("/Root 1 0 R"), 11, "/Root << /Type /Catalog /Pages 2 0 R >>");
  for (const Case& c : {Case{"leaf", leaf, {"L1"}}, Case{"far", far, {"P1", "P2"}}, Case{"direct root", direct_root, {"P1", "P2"}}}) {
    SCOPED_TRACE(c.name);
    const fs::path in = write(std::string(c.name) + ".pdf", c.bytes);
    const fs::path out = dir / c.name;
    fs::create_directories(out);
    const std::size_t n = c.pages.size();
    std::vector<std::size_t> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = i;
    auto check = [&](const Status& s, const fs::path& pdf, const Strings& pages) {
      SCOPED_TRACE(pdf.filename().string());
      test::expect_clean_output(s, pdf);
      EXPECT_EQ(test::pdftotext_pages(pdf), pages);
      EXPECT_LT(fs::file_size(pdf), 4000u);
    };
    check(rotate_pages(in, {0}, 90, out / "rotated.pdf"), out / "rotated.pdf", c.pages);
    check(reorder_pages(in, all, out / "reordered.pdf"), out / "reordered.pdf", c.pages);
    Strings twice = c.pages;
    twice.insert(twice.end(), c.pages.begin(), c.pages.end());
    check(merge_pdfs({in, in}, out / "merged.pdf", Recorder{}.ctx()), out / "merged.pdf", twice);
    if (n > 1) check(delete_pages(in, {0}, out / "deleted.pdf"), out / "deleted.pdf", Strings(c.pages.begin() + 1, c.pages.end()));
    auto parts = split_pdf(in, {{0, 0}}, out / "parts", Recorder{}.ctx());
    ASSERT_TRUE(parts) << parts.error();
    check({}, parts->at(0), {c.pages[0]});
    auto saved = compress_pdf(in, out / "compressed.pdf", Recorder{}.ctx());
    check(saved ? Status{} : fail(saved.error()), out / "compressed.pdf", c.pages);
  }
}

TEST_F(PageTools, NamedDestinationsFollowTheKeptPages) {
  // Pages 1-3 are objects 4, 6 and 8; destinations to each in the catalogue's Dests and
  // in a name tree of two leaves.
  std::string bytes = test::labelled_pdf(3);
  for (auto [num, text] : std::vector<std::pair<unsigned, std::string>>{
           {10, "<< /Kids [11 0 R 12 0 R] >>"},
           {11, "<< /Limits [(a) (b)] /Names [(a) [4 0 R /Fit] (b) 13 0 R] >>"},
           {12, "<< /Limits [(c) (c)] /Names [(c) << /D [8 0 R /XYZ 0 0 0] >>] >>"},
           {13, "[6 0 R /Fit]"},
           {1, "<< /Type /Catalog /Pages 2 0 R /Dests << /one [4 0 R /Fit] /three [8 0 R /Fit] >> "
               "/Names << /Dests 10 0 R >> >>"}})
    bytes = test::incremental_update(bytes, num, text);
  const fs::path in = write("named.pdf", bytes);

  auto parts = split_pdf(in, {{0, 0}, {1, 1}, {2, 2}}, dir / "parts", Recorder{}.ctx());
  ASSERT_TRUE(parts) << parts.error();
  const std::vector<Strings> expected{{"/one", "a"}, {"b"}, {"/three", "c"}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Document part = test::expect_clean_output({}, parts->at(i));
    EXPECT_EQ(page_objects(part), 1u);
    EXPECT_EQ(named_destinations(part), expected[i]);
  }
  Document deleted = test::expect_clean_output(delete_pages(in, {1}, dir / "d.pdf"), dir / "d.pdf");
  EXPECT_EQ(page_objects(deleted), 2u);
  EXPECT_EQ(named_destinations(deleted), (Strings{"/one", "/three", "a", "c"}));
  // With every page kept nothing is rebuilt.
  Document reordered = test::expect_clean_output(reorder_pages(in, {2, 1, 0}, dir / "r.pdf"), dir / "r.pdf");
  EXPECT_EQ(named_destinations(reordered), (Strings{"/one", "/three", "a", "b", "c"}));
}

// Three pages ("Sheet-N" then "tail-N", marked content 0 and 1) that the opening action,
// links, form fields, a structure tree and an article thread all point at. Pages 1-3 are
// objects 4, 6, 8.
std::vector<std::string> referenced_pages_objects() {
  std::vector<std::string> o(31);
  auto page = [](int n, const char* annots) {
    return fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
                       "/Contents {} 0 R /Annots [{}] /StructParents {} >>",
                       3 + 2 * n, annots, n - 1);
  };
  auto content = [](int n) {
    return test::stream_object("", fmt::format("/P << /MCID 0 >> BDC BT /F1 12 Tf 72 770 Td (Sheet-{0}) Tj ET EMC\n"
                                               "/P << /MCID 1 >> BDC BT /F1 12 Tf 72 740 Td (tail-{0}) Tj ET EMC\n",
                                               n));
  };
  o[0] = "<< /Type /Catalog /Pages 2 0 R /OpenAction [6 0 R /Fit] /Dests << /two [6 0 R /Fit] >> "
         "/AcroForm << /Fields [13 0 R 17 0 R] >> /StructTreeRoot 20 0 R /MarkInfo << /Marked true >> "
         "/Threads [29 0 R] >>";
  o[1] = "<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R] /Count 3 >>";
  o[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  o[3] = page(1, "10 0 R 11 0 R 12 0 R");
  o[4] = content(1);
  o[5] = page(2, "13 0 R 15 0 R 16 0 R 18 0 R 19 0 R");
  o[6] = content(2);
  o[7] = page(3, "14 0 R");
  o[8] = content(3);
  // Links on page 1: to page 2, to page 2 by name through a GoTo action, to page 3.
  o[9] = "<< /Type /Annot /Subtype /Link /Rect [72 760 150 780] /Border [0 0 0] /Dest [6 0 R /Fit] /StructParent 3 >>";
  o[10] = "<< /Type /Annot /Subtype /Link /Rect [72 730 150 750] /Border [0 0 0] /A << /S /GoTo /D (two) >> >>";
  o[11] = "<< /Type /Annot /Subtype /Link /Rect [72 700 150 720] /Border [0 0 0] /Dest [8 0 R /XYZ 0 842 0] "
          "/AA << /E << /S /GoTo /D [6 0 R /Fit] >> >> >>";  // and to page 2 when the pointer enters
  // A field whose one widget is on page 2, and one with a widget on pages 3 and 2.
  o[12] = "<< /Type /Annot /Subtype /Widget /FT /Tx /T (only-two) /DA (/Helv 0 Tf 0 g) /V (Sheet-2 field) /Rect [72 600 300 630] "
          "/P 6 0 R >>";
  o[13] = "<< /Type /Annot /Subtype /Widget /Parent 17 0 R /Rect [72 600 300 630] /P 8 0 R >>";
  o[14] = "<< /Type /Annot /Subtype /Widget /Parent 17 0 R /Rect [72 500 300 530] /P 6 0 R >>";
  o[15] = "<< /Type /Annot /Subtype /Link /Rect [72 400 150 420] /Border [0 0 0] /Dest [4 0 R /Fit] >>";
  o[16] = "<< /FT /Tx /T (both) /DA (/Helv 0 Tf 0 g) /Kids [14 0 R 15 0 R] >>";
  o[17] = "<< /Type /Annot /Subtype /Text /Rect [300 300 320 320] /Contents (Sheet-2 note) /Popup 19 0 R /P 6 0 R >>";
  o[18] = "<< /Type /Annot /Subtype /Popup /Rect [300 200 400 300] /Parent 18 0 R /P 6 0 R >>";
  o[19] = "<< /Type /StructTreeRoot /K [21 0 R] /ParentTree 22 0 R /ParentTreeNextKey 4 /IDTree 28 0 R >>";
  o[20] = "<< /Type /StructElem /S /Document /P 20 0 R /K [23 0 R 24 0 R 25 0 R 26 0 R 27 0 R] >>";
  o[21] = "<< /Nums [0 [23 0 R 27 0 R] 1 [24 0 R 27 0 R] 2 [25 0 R 27 0 R] 3 26 0 R] >>";
  o[22] = "<< /Type /StructElem /S /P /P 21 0 R /Pg 4 0 R /K 0 >>";
  o[23] = "<< /Type /StructElem /S /P /P 21 0 R /Pg 6 0 R /K 0 /ActualText (Sheet-2 alt) /ID (e24) >>";
  o[24] = "<< /Type /StructElem /S /P /P 21 0 R /Pg 8 0 R /K [0] /ID (e25) >>";
  o[25] = "<< /Type /StructElem /S /Link /P 21 0 R /Pg 4 0 R /K [<< /Type /OBJR /Obj 10 0 R >>] >>";
  // The tails of all pages in one element.
  o[26] = "<< /Type /StructElem /S /P /P 21 0 R /K [<< /Type /MCR /Pg 4 0 R /MCID 1 >> "
          "<< /Type /MCR /Pg 6 0 R /MCID 1 >> << /Type /MCR /Pg 8 0 R /MCID 1 >>] >>";
  o[27] = "<< /Names [(e24) 24 0 R (e25) 25 0 R] >>";
  // A thread of a bead on page 2 and one on page 3.
  o[28] = "<< /Type /Thread /F 30 0 R >>";
  o[29] = "<< /Type /Bead /T 29 0 R /N 31 0 R /V 31 0 R /P 6 0 R /R [72 700 300 800] >>";
  o[30] = "<< /Type /Bead /T 29 0 R /N 30 0 R /V 30 0 R /P 8 0 R /R [72 700 300 800] >>";
  return o;
}

// The page each annotation of the page links to (nullopt: no destination).
std::vector<std::optional<ObjectRef>> link_targets(const Document& doc, ObjectRef page) {
  std::vector<std::optional<ObjectRef>> out;
  const Object* annots = doc.resolve_entry(*doc.get(page)->as_dict(), "Annots");
  for (const Object& a : *annots->as_array()) {
    const Dict& d = *doc.resolve(a)->as_dict();
    const Object* dest = d.get("Dest");
    if (!dest && d.get("A")) dest = doc.resolve_entry(*doc.resolve_entry(d, "A")->as_dict(), "D");
    const Object* target = dest ? doc.resolve(*dest) : nullptr;
    if (target && target->as_string())  // a name in the catalogue's Dests
      target = doc.resolve_entry(*doc.resolve_entry(*doc.catalog(), "Dests")->as_dict(), target->as_string()->bytes);
    out.push_back(target && target->as_array() ? std::optional(*(*target->as_array())[0].as_ref()) : std::nullopt);
  }
  return out;
}

// For each article thread, the pages (zero-based) of its beads from the first on.
std::vector<std::vector<std::size_t>> bead_pages(const Document& doc) {
  const auto pages = page_refs(doc);
  std::vector<std::vector<std::size_t>> out;
  const Object* threads = doc.resolve_entry(*doc.catalog(), "Threads");
  for (const Object& t : *threads->as_array()) {
    out.emplace_back();
    const Object* first = doc.resolve(t)->as_dict()->get("F");
    const Object* bead = first;
    do {
      const Dict& d = *doc.resolve(*bead)->as_dict();
      const ObjectRef* page = d.get("P") ? d.get("P")->as_ref() : nullptr;
      out.back().push_back(static_cast<std::size_t>(std::find(pages.begin(), pages.end(), page ? *page : ObjectRef{}) - pages.begin()));
      bead = d.get("N");
    } while (*bead != *first && out.back().size() < 10);
  }
  return out;
}

Strings parent_tree_keys(const Document& doc) {
  Strings keys;
  const Object* root = doc.resolve_entry(*doc.catalog(), "StructTreeRoot");
  const Object* tree = doc.resolve_entry(*root->as_dict(), "ParentTree");
  const Array& nums = *doc.resolve_entry(*tree->as_dict(), "Nums")->as_array();
  for (std::size_t i = 0; i < nums.size(); i += 2) keys.push_back(std::to_string(*nums[i].as_int()));
  return keys;
}

TEST_F(PageTools, DeleteAndSplitWriteNothingOfTheRemovedPages) {
  const fs::path in = write("refs.pdf", test::assemble_pdf(referenced_pages_objects()));
  ASSERT_TRUE(test::qpdf_check_clean(in));
  auto check = [&](const Status& s, const fs::path& out, const std::vector<int>& kept) {
    SCOPED_TRACE(out.filename().string());
    Document doc = test::expect_clean_output(s, out);
    EXPECT_EQ(page_objects(doc), kept.size());
    Strings text;
    for (int n : kept) text.push_back(fmt::format("Sheet-{0}tail-{0}{1}", n, n == 2 ? "Sheet-2field" : ""));
    EXPECT_EQ(test::pdftotext_pages(out), text);
    const std::string qdf = test::qdf_text(out);
    for (int n = 1; n <= 3; ++n)
      if (std::find(kept.begin(), kept.end(), n) == kept.end()) {
        EXPECT_EQ(qdf.find(fmt::format("Sheet-{}", n)), std::string::npos) << n;
        EXPECT_EQ(qdf.find(fmt::format("tail-{}", n)), std::string::npos) << n;
      }
    EXPECT_TRUE(test::structure_on_pages(doc));
    return doc;
  };

  Document deleted = check(delete_pages(in, {1}, dir / "d.pdf"), dir / "d.pdf", {1, 3});
  const auto pages = page_refs(deleted);
  EXPECT_FALSE(deleted.catalog()->get("OpenAction"));
  EXPECT_EQ(link_targets(deleted, pages[0]), (std::vector<std::optional<ObjectRef>>{std::nullopt, std::nullopt, pages[1]}));
  const Dict& form = *deleted.resolve_entry(*deleted.catalog(), "AcroForm")->as_dict();
  const Array& fields = *deleted.resolve_entry(form, "Fields")->as_array();
  ASSERT_EQ(fields.size(), 1u);
  const Array& widgets = *deleted.resolve_entry(*deleted.resolve(fields[0])->as_dict(), "Kids")->as_array();
  ASSERT_EQ(widgets.size(), 1u);
  EXPECT_EQ(*deleted.resolve(widgets[0])->as_dict()->get("P")->as_ref(), pages[1]);
  EXPECT_TRUE(deleted.catalog()->get("MarkInfo"));
  EXPECT_EQ(parent_tree_keys(deleted), (Strings{"0", "2", "3"}));
  EXPECT_EQ(bead_pages(deleted), (std::vector<std::vector<std::size_t>>{{1}}));

  auto parts = split_pdf(in, {{0, 0}, {1, 1}, {2, 2}, {0, 1}}, dir / "parts", Recorder{}.ctx());
  ASSERT_TRUE(parts) << parts.error();
  const std::vector<std::vector<int>> kept{{1}, {2}, {3}, {1, 2}};
  const std::vector<Strings> keys{{"0", "3"}, {"1"}, {"2"}, {"0", "1", "3"}};
  const std::vector<std::vector<std::vector<std::size_t>>> beads{{}, {{0}}, {{0}}, {{1}}};
  for (std::size_t i = 0; i < parts->size(); ++i) {
    Document part = check({}, parts->at(i), kept[i]);
    EXPECT_EQ(part.catalog()->get("OpenAction") != nullptr, i == 1 || i == 3);
    EXPECT_EQ(parent_tree_keys(part), keys[i]);
    EXPECT_EQ(bead_pages(part), beads[i]);
  }
  // The link to page 2 still works where page 2 is kept.
  Document both = test::expect_clean_output({}, parts->at(3));
  const auto both_pages = page_refs(both);
  EXPECT_EQ(link_targets(both, both_pages[0]), (std::vector<std::optional<ObjectRef>>{both_pages[1], both_pages[1], std::nullopt}));

  // Reorder keeps every page and reference.
  Document reordered = test::expect_clean_output(reorder_pages(in, {2, 1, 0}, dir / "r.pdf"), dir / "r.pdf");
  EXPECT_TRUE(reordered.catalog()->get("OpenAction"));
  EXPECT_EQ(parent_tree_keys(reordered), (Strings{"0", "1", "2", "3"}));
  EXPECT_EQ(bead_pages(reordered), (std::vector<std::vector<std::size_t>>{{1, 0}}));
}

TEST_F(PageTools, AStructureTreeThatCannotBePrunedIsLeftOut) {
  // Marked content without a page; an element reached twice; a kid of no known kind.
  for (const char* element : {"<< /Type /StructElem /S /P /P 21 0 R /K 0 >>",
                              "<< /Type /StructElem /S /P /P 21 0 R /Pg 4 0 R /K [0 25 0 R] >>",
                              "<< /Type /StructElem /S /P /P 21 0 R /Pg 4 0 R /K [(text)] >>"}) {
    SCOPED_TRACE(element);
    std::vector<std::string> objects = referenced_pages_objects();
    objects[22] = element;
    const fs::path in = write("odd.pdf", test::assemble_pdf(objects));
    Document doc = test::expect_clean_output(delete_pages(in, {1}, dir / "d.pdf"), dir / "d.pdf");
    EXPECT_FALSE(doc.catalog()->get("StructTreeRoot"));
    EXPECT_FALSE(doc.catalog()->get("MarkInfo"));
    EXPECT_EQ(page_objects(doc), 2u);
    EXPECT_EQ(test::qdf_text(dir / "d.pdf").find("Sheet-2"), std::string::npos);
  }
}

// Page trees other readers read otherwise: a catalogue's Pages that is the page itself,
// its Parent naming itself (qpdf and MuPDF find no page there), a Count far beyond the
// kids, and a root whose Parent names its page (a cycle MuPDF cannot load the page in).
// Every tool writes a tree in which qpdf finds the pages it read.
TEST_F(PageTools, DamagedPageTreesAreWrittenAsEveryReaderReadsThem) {
  const std::string catalogue = "<< /Type /Catalog /Pages 2 0 R >>";
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const auto page = test::small_page_object;
  const auto content = test::small_page_text;
  const std::vector<std::tuple<const char*, std::string, Strings>> inputs = {
      {"root page", test::assemble_pdf({catalogue, page(2, 3, 4), content("K1"), font}), {"K1"}},
      {"huge count",
       test::assemble_pdf({catalogue, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 9999999999 >>", page(2, 5, 7),
                           page(2, 6, 7), content("K1"), content("K2"), font}),
       {"K1", "K2"}},
      {"root's Parent is its page",
       test::assemble_pdf({catalogue, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 3 0 R >>", page(2, 4, 5),
                           content("K1"), font}),
       {"K1"}},
  };
  const fs::path out = dir / "out.pdf";
  for (const auto& [name, bytes, texts] : inputs) {
    const fs::path in = write("in.pdf", bytes);
    const std::vector<std::pair<const char*, std::function<Status()>>> tools = {
        {"rotate", [&] { return rotate_pages(in, {0}, 90, out); }},
        {"watermark", [&] { return add_watermark(in, {"W", 48, 0.25f, 45}, out, Recorder{}.ctx()); }},
        {"compress",
         [&]() -> Status {
           auto saved = compress_pdf(in, out, Recorder{}.ctx());
           return saved ? Status{} : fail(saved.error());
         }},
        {"reorder",
         [&] {
           std::vector<std::size_t> backwards(texts.size());
           for (std::size_t i = 0; i < backwards.size(); ++i) backwards[i] = backwards.size() - 1 - i;
           return reorder_pages(in, backwards, out);
         }},
        {"merge", [&] { return merge_pdfs({in}, out, Recorder{}.ctx()); }},
    };
    for (const auto& [tool, run] : tools) {
      SCOPED_TRACE(fmt::format("{}: {}", name, tool));
      test::expect_clean_output(run(), out);
      EXPECT_EQ(test::qpdf_page_count(out), static_cast<int>(texts.size()));
      Strings shown = test::pdftotext_pages(out);
      if (std::string(tool) == "reorder") std::reverse(shown.begin(), shown.end());
      if (std::string(tool) == "watermark")
        for (std::string& t : shown) t = t.substr(0, t.find('W'));
      EXPECT_EQ(shown, texts);
      fs::remove(out);
    }
  }
}

TEST_F(PageTools, RotateFollowsAnIndirectRotate) {
  std::string bytes = test::labelled_pdf(1);
  std::string page = object_in(bytes, 4);
  page.replace(page.find("/Type /Page"), 11, "/Type /Page /Rotate 10 0 R");
  bytes = test::incremental_update(test::incremental_update(bytes, 10, "90"), 4, page);
  const fs::path in = write("indirect.pdf", bytes);
  test::expect_clean_output(rotate_pages(in, {0}, 90, dir / "r.pdf"), dir / "r.pdf");
  EXPECT_EQ(rotate_of(dir / "r.pdf", 0), 180);
}

// A file whose page tree lists no page is no document to change: every tool says so,
// naming it, and writes nothing; a merge never leaves such an input out.
TEST_F(PageTools, AFileWithoutPagesFailsEveryTool) {
  const fs::path one = write("one.pdf", test::labelled_pdf(1));
  // The last: Kids without its opening bracket, which other readers count as the page
  // that Count gives, but show nothing of.
  const std::string broken_kids =
      test::assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids 3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                          test::stream_object("", "0 0 m 9 9 l S\n")});
  for (const std::string& bytes :
       {test::assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}),
        test::assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Count 0 >>"}),
        test::assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< >>"}), broken_kids}) {
    SCOPED_TRACE(bytes);
    const fs::path in = write("zero.pdf", bytes), out = dir / "out.pdf";
    const std::vector<std::pair<const char*, std::function<Status()>>> tools = {
        {"merge", [&] { return merge_pdfs({in, in}, out, Recorder{}.ctx()); }},
        {"merge after a page", [&] { return merge_pdfs({one, in}, out, Recorder{}.ctx()); }},
        {"merge before a page", [&] { return merge_pdfs({in, one}, out, Recorder{}.ctx()); }},
        {"split",
         [&]() -> Status {
           auto parts = split_pdf(in, {{0, 0}}, dir / "s", Recorder{}.ctx());
           return parts ? Status{} : fail(parts.error());
         }},
        {"delete", [&] { return delete_pages(in, {0}, out); }},
        {"reorder", [&] { return reorder_pages(in, {}, out); }},
        {"rotate", [&] { return rotate_pages(in, {0}, 90, out); }},
        {"watermark", [&] { return add_watermark(in, {"W", 48, 0.25f, 45}, out, Recorder{}.ctx()); }},
        {"compress",
         [&]() -> Status {
           auto saved = compress_pdf(in, out, Recorder{}.ctx());
           return saved ? Status{} : fail(saved.error());
         }},
    };
    for (const auto& [tool, run] : tools) {
      SCOPED_TRACE(tool);
      const Status s = run();
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), in.string() + " has no pages");
      EXPECT_FALSE(fs::exists(out));
      EXPECT_FALSE(fs::exists(dir / "s" / "zero-1.pdf"));
    }
  }
}

// A page tree whose Kids lists `kid` before the one page (object 3, "K1" in the font
// of object 5): the catalogue (1 0 R) or that font (5 0 R). qpdf reads two pages.
std::string listed_non_page(const char* kid) {
  return test::assemble_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", fmt::format("<< /Type /Pages /Kids [{} 3 0 R] /Count 2 >>", kid),
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
       test::stream_object("", "BT /F1 12 Tf 20 100 Td (K1) Tj ET\n"),
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

TEST_F(PageTools, AKidThatIsNoPageStaysWhatElseItIs) {
  for (const char* kid : {"1 0 R", "5 0 R"}) {
    SCOPED_TRACE(kid);
    const fs::path in = write("listed.pdf", listed_non_page(kid));
    ASSERT_EQ(test::qpdf_page_count(in), 2);
    ASSERT_EQ(test::pdftotext_pages(in), (Strings{"", "K1"}));
    const Strings warned = test::qpdf_warnings(in);
    ASSERT_FALSE(warned.empty());
    // Success means a catalogue, the pages meant and no warning the input did not have.
    auto check = [&](const Status& s, const fs::path& out, int pages) {
      SCOPED_TRACE(out.filename().string());
      ASSERT_TRUE(s) << s.error();
      EXPECT_EQ(test::qpdf_page_count(out), pages);
      for (const std::string& w : test::qpdf_warnings(out))
        EXPECT_TRUE(std::count(warned.begin(), warned.end(), w)) << w;
      auto doc = load_pdf(out);
      ASSERT_TRUE(doc) << doc.error();
      EXPECT_TRUE(doc->catalog());
    };
    // Without the listed object the page is whole, its font with it.
    const fs::path deleted = dir / "deleted.pdf";
    check(delete_pages(in, {0}, deleted), deleted, 1);
    EXPECT_TRUE(test::qpdf_check_clean(deleted));
    EXPECT_EQ(test::pdftotext_pages(deleted), Strings{"K1"});
    auto parts = split_pdf(in, {{0, 0}, {1, 1}}, dir / kid, Recorder{}.ctx());
    ASSERT_TRUE(parts) << parts.error();
    check({}, parts->at(0), 1);
    check({}, parts->at(1), 1);
    EXPECT_TRUE(test::qpdf_check_clean(parts->at(1)));
    EXPECT_EQ(test::pdftotext_pages(parts->at(1)), Strings{"K1"});
    // Without the page the listed object stays a page, as qpdf reads it.
    check(delete_pages(in, {1}, dir / "other.pdf"), dir / "other.pdf", 1);
    // The tools that keep every page.
    check(rotate_pages(in, {1}, 90, dir / "r.pdf"), dir / "r.pdf", 2);
    check(reorder_pages(in, {1, 0}, dir / "o.pdf"), dir / "o.pdf", 2);
    check(merge_pdfs({in, in}, dir / "m.pdf", Recorder{}.ctx()), dir / "m.pdf", 4);
    check(add_watermark(in, {"W", 48, 0.25f, 45}, dir / "w.pdf", Recorder{}.ctx()), dir / "w.pdf", 2);
    auto saved = compress_pdf(in, dir / "c.pdf", Recorder{}.ctx());
    check(saved ? Status{} : fail(saved.error()), dir / "c.pdf", 2);
    for (const char* out : {"r.pdf", "o.pdf", "w.pdf", "c.pdf"}) {
      const Strings text = test::pdftotext_pages(dir / out);
      EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](const std::string& t) { return t.find("K1") != t.npos; })) << out;
    }
  }
}

// Catalogue 1 and Pages 2 over two pages, 3 and 5, each given by its own entries (Parent
// and MediaBox added; Contents 4 0 R for the first), the first page's content 4 and the
// objects from 6 on.
std::string two_page_pdf(const std::string& first, const std::string& content, const std::string& second,
                         const Strings& more) {
  Strings objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
                  "<< /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R " + first + " >>",
                  test::stream_object("", content), "<< /Parent 2 0 R /MediaBox [0 0 200 200] " + second + " >>"};
  objects.insert(objects.end(), more.begin(), more.end());
  return test::assemble_pdf(objects);
}

// A leaf without Type is a page: a kept page's opening action (AA) shows the second page
// (object 5, "Gone-2"), which is untyped.
TEST_F(PageTools, AnUntypedPageLeavesTheFileWithItsContent) {
  const std::string font = "/Resources << /Font << /F1 7 0 R >> >>";
  const fs::path in = write(
      "untyped.pdf",
      two_page_pdf("/Type /Page " + font + " /AA << /O << /S /GoTo /D [5 0 R /Fit] >> >>",
                   "BT /F1 12 Tf 20 100 Td (Kept-1) Tj ET\n", font + " /Contents 6 0 R",
                   {test::stream_object("", "BT /F1 12 Tf 20 100 Td (Gone-2) Tj ET\n"),
                    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
  ASSERT_EQ(test::pdftotext_pages(in), (Strings{"Kept-1", "Gone-2"}));
  auto parts = split_pdf(in, {{0, 0}}, dir / "parts", Recorder{}.ctx());
  ASSERT_TRUE(parts) << parts.error();
  for (const fs::path& out : {dir / "deleted.pdf", parts->at(0)}) {
    SCOPED_TRACE(out.filename().string());
    if (out == dir / "deleted.pdf") test::expect_clean_output(delete_pages(in, {1}, out), out);
    EXPECT_TRUE(test::qpdf_check_clean(out));
    EXPECT_EQ(test::pdftotext_pages(out), Strings{"Kept-1"});
    EXPECT_EQ(test::qdf_text(out).find("Gone-2"), std::string::npos);
  }
}

// The catalogue's Pages as the page: it is one only by its Type or Contents, and an entry
// that names nothing is no Contents. Every tool that succeeds writes the pages it read.
TEST_F(PageTools, EveryToolWritesThePageCountItRead) {
  struct Case {
    const char* root;
    std::size_t pages;
  };
  const Case cases[] = {
      {"<< /MediaBox [0 0 100 100] /Contents 9 0 R >>", 0},
      {"<< /MediaBox [0 0 100 100] /Contents null >>", 0},
      {"<< /Type /Page /MediaBox [0 0 100 100] /Contents 9 0 R >>", 1},
      {"<< /MediaBox [0 0 100 100] /Contents 3 0 R >>", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    const fs::path in = write("root.pdf", test::assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>", c.root,
                                                              test::stream_object("", "0 0 m 9 9 l S\n")}));
    auto doc = load_pdf(in);
    ASSERT_TRUE(doc) << doc.error();
    const std::size_t n = page_refs(*doc).size();
    EXPECT_EQ(n, c.pages);
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < n; ++i) all.push_back(i);
    const fs::path out = dir / "out.pdf";
    auto written = [&](const Status& s, std::size_t pages) {
      if (!s) return;
      auto back = load_pdf(out);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(page_refs(*back).size(), pages);
      fs::remove(out);
    };
    const Status rotated = rotate_pages(in, {0}, 90, out);
    EXPECT_EQ(static_cast<bool>(rotated), c.pages == 1);
    written(rotated, n);
    written(rotate_pages(in, all, 90, out), n);
    written(reorder_pages(in, all, out), n);
    written(merge_pdfs({in, in}, out, Recorder{}.ctx()), 2 * n);
    written(add_watermark(in, {"W", 48, 0.25f, 45}, out, Recorder{}.ctx()), n);
    auto saved = compress_pdf(in, out, Recorder{}.ctx());
    written(saved ? Status{} : fail(saved.error()), n);
  }
}

// A kept page's resources name a form and a graphics state typed ObjStm (objects 6 and
// 7), which only look like a file's layout: every tool keeps them.
TEST_F(PageTools, ResourcesTypedAsLayoutAreKept) {
  const fs::path in = write(
      "typed.pdf",
      two_page_pdf("/Type /Page /Resources << /XObject << /X1 6 0 R >> /ExtGState << /G1 7 0 R >> >>",
                   "/G1 gs /X1 Do\n", "/Type /Page",
                   {test::stream_object("/Type /ObjStm /Subtype /Form /BBox [0 0 200 200]", "0 0 m 150 150 l S\n"),
                    "<< /Type /ObjStm /CA 0.5 >>"}));
  ASSERT_TRUE(test::qpdf_check_clean(in));
  auto parts = split_pdf(in, {{0, 0}}, dir / "parts", Recorder{}.ctx());
  ASSERT_TRUE(parts) << parts.error();
  auto saved = compress_pdf(in, dir / "c.pdf", Recorder{}.ctx());
  ASSERT_TRUE(saved) << saved.error();
  const std::vector<std::pair<fs::path, Status>> outputs = {
      {dir / "d.pdf", delete_pages(in, {1}, dir / "d.pdf")},
      {parts->at(0), {}},
      {dir / "r.pdf", rotate_pages(in, {0}, 90, dir / "r.pdf")},
      {dir / "o.pdf", reorder_pages(in, {0, 1}, dir / "o.pdf")},
      {dir / "m.pdf", merge_pdfs({in}, dir / "m.pdf", Recorder{}.ctx())},
      {dir / "c.pdf", {}},
  };
  for (const auto& [out, s] : outputs) {
    SCOPED_TRACE(out.filename().string());
    Document doc = test::expect_clean_output(s, out);
    const Object* res = find_inherited(doc, page_refs(doc).at(0), "Resources");
    ASSERT_TRUE(res);
    const Dict& kinds = *doc.resolve(*res)->as_dict();
    for (auto [kind, name] : {std::pair{"XObject", "X1"}, std::pair{"ExtGState", "G1"}}) {
      const Object* named = doc.resolve_entry(*doc.resolve_entry(kinds, kind)->as_dict(), name);
      ASSERT_TRUE(named && named->as_dict()) << kind;
      EXPECT_TRUE(named->as_dict()->get("Type")->is_name("ObjStm")) << kind;
    }
  }
}

TEST_F(PageTools, EveryToolChecksItsOutputBeforeWriting) {
  auto doc = parse_pdf(test::labelled_pdf(3), "three.pdf");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_TRUE(check_output(*doc, 3));
  EXPECT_EQ(check_output(*doc, 2).error().text(), "the output would hold 3 pages, not 2");
  Document missing = *doc;
  missing.remove({6, 0});
  EXPECT_EQ(check_output(missing, 3).error().text(), "the output would hold 2 pages, not 3");
  Document rootless = *doc;
  rootless.trailer.set("Root", Object{});
  EXPECT_EQ(check_output(rootless, 3).error().text(), "the output would have no catalogue");
  EXPECT_FALSE(save_renumbered(rootless, dir / "x.pdf", 3));
  EXPECT_FALSE(fs::exists(dir / "x.pdf"));
}

// The structure elements of the document, by their S.
Strings structure_types(const Document& doc) {
  Strings out;
  for (const auto& [r, o] : doc.objects())
    if (const Dict* d = o.as_dict(); d && d->get("Type") && d->get("Type")->is_name("StructElem"))
      out.push_back(d->get("S")->as_name()->bytes);
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(PageTools, AnElementWithNeitherContentNorPageBelongsToNoPart) {
  struct Case {
    bool empty_on_page;
    Strings part;  // the elements of each single-page part
  };
  for (const Case& c : {Case{false, {"Document", "Sect"}}, Case{true, {"Document", "Sect", "Span"}}}) {
    SCOPED_TRACE(c.empty_on_page);
    const fs::path in = write("sections.pdf", test::sectioned_pdf(3, c.empty_on_page));
    ASSERT_TRUE(test::qpdf_check_clean(in));
    auto parts = split_pdf(in, {{0, 0}, {1, 1}, {2, 2}}, dir / (c.empty_on_page ? "on" : "off"), Recorder{}.ctx());
    ASSERT_TRUE(parts) << parts.error();
    for (std::size_t i = 0; i < 3; ++i) {
      Document part = test::expect_clean_output({}, parts->at(i));
      EXPECT_EQ(test::pdftotext_pages(parts->at(i)), Strings{fmt::format("Section-{}", i + 1)});
      EXPECT_EQ(structure_types(part), c.part) << i;
      EXPECT_TRUE(test::structure_on_pages(part));
    }
    Document deleted = test::expect_clean_output(delete_pages(in, {1}, dir / "d.pdf"), dir / "d.pdf");
    Strings two = c.empty_on_page ? Strings{"Document", "Sect", "Sect", "Span", "Span"} : Strings{"Document", "Sect", "Sect"};
    EXPECT_EQ(structure_types(deleted), two);
  }
}

TEST_F(PageTools, AFailedSplitTakesAwayWhatItWrote) {
  // The third page is too large for the child's file size limit; the first two parts
  // are written before it.
  std::vector<std::string> lines;
  for (int l = 0; l < 200; ++l) lines.push_back(fmt::format("Line {} of the long page", l));
  const fs::path in = write("in.pdf", test::make_text_pdf({{"P1"}, {"P2"}, lines}));
  // The old folder holds a file of its own and one under the second part's name.
  const fs::path kept = dir / "old" / "keep.txt", taken = dir / "old" / "in-2.pdf";
  fs::create_directories(kept.parent_path());
  test::write_bytes(kept, "not the split's");
  test::write_bytes(taken, "there before the split");
  struct Case {
    fs::path folder;
    fs::path left;  // what is left of it afterwards (empty: nothing)
  };
  for (const Case& c : {Case{dir / "new" / "deep", {}}, Case{dir / "old", dir / "old"}}) {
    SCOPED_TRACE(c.folder.string());
    const test::ChildOutcome got = test::run_in_child([&] {
      const rlimit limit{4096, 4096};
      ::signal(SIGXFSZ, SIG_IGN);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
      auto parts = split_pdf(in, {{0, 0}, {1, 1}, {2, 2}}, c.folder, Recorder{}.ctx());
      return parts ? std::string("written") : parts.error().message();
    });
    ASSERT_TRUE(got.exited);
    EXPECT_EQ(got.text, "pdf error: " + (c.folder / "in-3.pdf").string() + ": " + std::strerror(EFBIG));
    if (c.left.empty()) {
      EXPECT_FALSE(fs::exists(dir / "new"));
    } else {
      std::vector<fs::path> files;
      for (const auto& e : fs::recursive_directory_iterator(c.left)) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      EXPECT_EQ(files, (std::vector<fs::path>{taken, kept}));  // the part written over it stays
    }
  }
  // Without the limit the same split writes every part.
  auto parts = split_pdf(in, {{0, 0}, {1, 1}, {2, 2}}, dir / "new" / "deep", Recorder{}.ctx());
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_GT(fs::file_size(parts->at(2)), 4096u);
  EXPECT_LT(fs::file_size(parts->at(1)), 4096u);
}

// A loop is passed over: a tree that reaches no page but through it has none.
TEST_F(PageTools, KidsLoopEndsWithAnError) {
  fs::path loop = write("loop.pdf", test::assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                        "<< /Type /Pages /Kids [2 0 R] /Parent 2 0 R >>"}));
  const auto start = std::chrono::steady_clock::now();
  const std::string looped = loop.string() + " has no pages";
  EXPECT_EQ(rotate_pages(loop, {0}, 90, dir / "x.pdf").error().text(), looped);
  EXPECT_EQ(split_pdf(loop, {{0, 0}}, dir / "s", Recorder{}.ctx()).error().text(), looped);
  // Merging would silently lose the pages: it fails instead.
  fs::path good = write("good.pdf", test::labelled_pdf(1));
  auto merged = merge_pdfs({good, loop}, dir / "m.pdf", Recorder{}.ctx());
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().text(), looped);
  EXPECT_FALSE(fs::exists(dir / "m.pdf"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::kWaitLimit);  // no walk round the loop
}

}  // namespace
}  // namespace velmar
