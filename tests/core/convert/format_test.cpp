/*
 * Checks the conversion layer through tables of cases: how a path maps to a format, which targets
 * each format offers, and how requests are refused. The first two tests work on values alone. The
 * last one runs every request through a single context that has no office converter, so it pins
 * down the exact error text and the order in which the checks fire.
 */
#include "core/convert/format.hpp"

#include <gtest/gtest.h>

#include "core/convert/convert.hpp"
#include "tests/support/files.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using F = ConvertFormat;

TEST(ConvertFormat, FromPathByLastExtensionIgnoringCase) {
  // An empty expectation means no format. Only the part after the final dot of the file name
  // counts: archive.tar.pdf is Pdf, n.pdf.bak is nothing, and the dot in the directory dir.pdf
  // does not affect notes.md.
  const std::pair<const char*, std::optional<ConvertFormat>> cases[] = {
      {"a.pdf", F::Pdf},         {"/x/y/b.PDF", F::Pdf},   {"c.txt", F::Txt},   {"d.DocX", F::Docx},
      {"e.doc", F::Doc},         {"f.odt", F::Odt},        {"g.rtf", F::Rtf},   {"h.png", F::Png},
      {"i.JPEG", F::Jpg},        {"j.jpg", F::Jpg},        {"k.Tif", F::Tiff},  {"l.tiff", F::Tiff},
      {"archive.tar.pdf", F::Pdf}, {"dir.pdf/notes.md", {}}, {"README", {}},    {"m.", {}},
      {"n.pdf.bak", {}},         {"o.p\xFF", {}},          {"p.docm", {}},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(ConvertFormat::from_path(path), expected) << path;
  // Round trip: each format's name must also work as an extension that leads back to the same
  // format, so a new entry in kConvertFormats is covered without a new row.
  for (ConvertFormat f : kConvertFormats) EXPECT_EQ(ConvertFormat::from_path(fmt::format("x.{}", f.name())), f);
}

TEST(ConvertTargets, OwnCellsAlwaysOfficeCellsWithAConverter) {
  const fs::path soffice = "/usr/bin/soffice";
  struct Case {
    ConvertFormat input;
    std::vector<ConvertFormat> without, with;
  };
  // Vectors compare element by element, so the order of targets matters as well as their presence.
  // Docx shows the merge: Txt alone without a converter, then Pdf, Txt, Doc, Odt, Rtf with one,
  // where Txt is not repeated.
  const Case cases[] = {
      {F::Pdf, {F::Txt, F::Docx, F::Png, F::Jpg}, {F::Txt, F::Docx, F::Png, F::Jpg}},
      {F::Txt, {}, {F::Pdf, F::Docx, F::Doc, F::Odt, F::Rtf}},
      {F::Docx, {F::Txt}, {F::Pdf, F::Txt, F::Doc, F::Odt, F::Rtf}},
      {F::Doc, {}, {F::Pdf, F::Txt, F::Docx, F::Odt, F::Rtf}},
      {F::Odt, {}, {F::Pdf, F::Txt, F::Docx, F::Doc, F::Rtf}},
      {F::Rtf, {}, {F::Pdf, F::Txt, F::Docx, F::Doc, F::Odt}},
      {F::Png, {F::Pdf, F::Txt, F::Docx}, {F::Pdf, F::Txt, F::Docx}},
      {F::Jpg, {F::Pdf, F::Txt, F::Docx}, {F::Pdf, F::Txt, F::Docx}},
      {F::Tiff, {F::Pdf, F::Txt, F::Docx}, {F::Pdf, F::Txt, F::Docx}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_targets(std::nullopt, c.input), c.without) << c.input.name();
    EXPECT_EQ(convert_targets(soffice, c.input), c.with) << c.input.name();
  }
}

// Refusals and the probes that read nothing: none of these files exists.
TEST(ConvertFile, RefusalsBeforeReadingAnything) {
  test::TempDir dir;
  const ConvertContext ctx{std::nullopt, PdfEngine{}, nullptr};
  const JobContext job = JobContext::create(nullptr);
  const std::string office = "external tool LibreOffice is not available: install LibreOffice or set its path in settings";
  // The expected messages fix the precedence. An unknown extension is reported first, then an
  // impossible pair, then a missing tool: a.txt to Png says it cannot convert, although the
  // converter is absent too.
  const std::tuple<const char*, ConvertFormat, std::string> cases[] = {
      {"notes.md", F::Txt, "conversion error: unsupported input file notes.md"},
      {"README", F::Pdf, "conversion error: unsupported input file README"},
      {"a.pdf", F::Pdf, "conversion error: cannot convert pdf to pdf"},
      {"a.pdf", F::Tiff, "conversion error: cannot convert pdf to tiff"},
      {"a.pdf", F::Rtf, "conversion error: cannot convert pdf to rtf"},
      {"a.docx", F::Docx, "conversion error: cannot convert docx to docx"},
      {"a.txt", F::Png, "conversion error: cannot convert txt to png"},
      {"a.PNG", F::Jpg, "conversion error: cannot convert png to jpg"},
      {"a.tif", F::Doc, "conversion error: cannot convert tiff to doc"},
      {"a.txt", F::Pdf, office},
      {"a.doc", F::Txt, office},
      {"a.docx", F::Odt, office},
      {"a.jpeg", F::Txt, "external tool OCR is not available: download OCR language data in settings"},
  };
  for (const auto& [name, target, message] : cases) {
    auto r = convert_file(ctx, name, target, dir / "out", job);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), message);
  }
  // A refused request must leave nothing behind in the output directory, not even a partial file.
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // Image input needs OCR for Txt or Docx but not for Pdf. The unsupported a.md yields false here,
  // whereas convert_file treats such a name as an error.
  const std::tuple<const char*, ConvertFormat, bool> probes[] = {
      {"/missing/a.png", F::Txt, true}, {"/missing/a.TIF", F::Docx, true}, {"/missing/a.jpg", F::Pdf, false},
      {"/missing/a.pdf", F::Png, false}, {"/missing/a.docx", F::Txt, false}, {"/missing/a.md", F::Txt, false},
  };
  for (const auto& [name, target, expected] : probes) {
    auto r = conversion_needs_ocr(ctx, name, target);
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ(*r, expected) << name;
  }
}

}  // namespace
}  // namespace velmar
