// Merge and the other page tools on what real documents carry: named destinations,
// forms, outline views and object streams; checked with mutool, qpdf and pdftotext.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "core/ops/page_tools.hpp"
#include "core/ops/pdf_document.hpp"
#include "core/ops/watermark.hpp"
#include "core/util/json.hpp"
#include "tests/support/files.hpp"
#include "tests/support/page_tool_fixtures.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/progress_recorder.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using test::Recorder;

// A document in the way hyperref writes one: pages labelled `prefix`1, 2, ..., named
// destinations (name, zero-based page) to [page /XYZ 72 770 null] in a Names tree (by
// string, every other one through a dictionary's D) or, with `old_dests`, in the
// catalogue's Dests (by name), and on page 1 one link for each of `links` (its Dest or A
// entry). Objects: 1 catalogue, 2 Pages, 3 font, page i at 4 + 2i, the tree, the links.
std::string hyperref_pdf(const std::string& prefix, std::size_t pages,
                         const std::vector<std::pair<std::string, std::size_t>>& named, bool old_dests,
                         const Strings& links) {
  const std::size_t tree = 4 + 2 * pages;
  auto dest = [](std::size_t page) { return fmt::format("[{} 0 R /XYZ 72 770 null]", 4 + 2 * page); };
  std::string entries, annots;
  for (std::size_t i = 0; i < named.size(); ++i) {
    const auto& [key, page] = named[i];
    if (old_dests) entries += fmt::format("/{} {} ", key, dest(page));
    else entries += fmt::format(fmt::runtime(i % 2 ? "({}) << /D {} >> " : "({}) {} "), key, dest(page));
  }
  for (std::size_t k = 0; k < links.size(); ++k) annots += fmt::format("{} 0 R ", tree + 1 + k);
  std::vector<std::string> objects{
      old_dests ? fmt::format("<< /Type /Catalog /Pages 2 0 R /Dests << {}>> >>", entries)
                : fmt::format("<< /Type /Catalog /Pages 2 0 R /Names << /Dests {} 0 R >> >>", tree),
      "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (std::size_t i = 0; i < pages; ++i) {
    kids += fmt::format("{} 0 R ", 4 + 2 * i);
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R "
                                  ">> >> /Contents {} 0 R{} >>",
                                  5 + 2 * i, i == 0 ? fmt::format(" /Annots [{}]", annots) : ""));
    objects.push_back(test::stream_object("", fmt::format("BT /F1 12 Tf 72 770 Td ({}{}) Tj ET\n", prefix, i + 1)));
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
  objects.push_back(old_dests ? "null" : fmt::format("<< /Names [{}] >>", entries));
  for (std::size_t k = 0; k < links.size(); ++k)
    objects.push_back(fmt::format("<< /Type /Annot /Subtype /Link /Rect [72 {} 200 {}] /Border [0 0 0] {} >>",
                                  700 - 30 * k, 720 - 30 * k, links[k]));
  return test::assemble_pdf(objects);
}

// The links mutool finds, "page>page" (1-based, from and to); a link whose destination it
// cannot resolve is not listed.
Strings mutool_links(const fs::path& pdf, const fs::path& dir) {
  const fs::path script = dir / "links.js";
  test::write_bytes(script, R"(var doc = new PDFDocument(scriptArgs[0]);
for (var i = 0; i < doc.countPages(); ++i) {
  var links = doc.loadPage(i).getLinks();
  for (var k = 0; k < links.length; ++k) print((i + 1) + " " + links[k].uri);
}
)");
  const auto r = test::run_command({"mutool", "run", script.string(), pdf.string()});
  EXPECT_EQ(r.status, 0);
  Strings out;
  std::istringstream lines(r.out);
  for (std::string from, uri; lines >> from >> uri;) {
    const std::size_t at = uri.find("#page=");
    out.push_back(from + ">" + (at == 0 ? uri.substr(6, uri.find('&') - 6) : uri));
  }
  return out;
}

nlohmann::json qpdf_json(const fs::path& pdf, const std::string& key) {
  auto json = parse_json(test::run_command({"qpdf", "--json=2", "--json-key=" + key, pdf.string()}).out);
  EXPECT_TRUE(json) << pdf;
  return json ? (*json)[key] : nlohmann::json();
}

class Merge : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    test::write_bytes(dir / name, bytes);
    return dir / name;
  }
  test::TempDir dir;
};

TEST_F(Merge, LinksOfEachInputLandInItsOwnPages) {
  // All three name their destinations; A and B both have "section.1"; B links to a
  // "section.2" it does not have but A does; C keeps its names in the catalogue's Dests.
  const fs::path a = write("a.pdf", hyperref_pdf("A", 3, {{"section.1", 1}, {"section.2", 2}}, false,
                                                 {"/A << /S /GoTo /D (section.1) >>", "/Dest (section.2)"}));
  const fs::path b = write("b.pdf", hyperref_pdf("B", 3, {{"section.1", 2}, {"section.3", 1}}, false,
                                                 {"/A << /S /GoTo /D (section.1) >>", "/Dest (section.3)",
                                                  "/A << /S /GoTo /D (section.2) >>", "/Dest [4 0 R /Fit]"}));
  const fs::path c = write("c.pdf", hyperref_pdf("C", 2, {{"chapter", 1}}, true,
                                                 {"/Dest /chapter", "/A << /S /GoTo /D /chapter >>"}));
  EXPECT_EQ(mutool_links(b, dir.path()), (Strings{"1>3", "1>2", "1>1"}));
  EXPECT_EQ(mutool_links(c, dir.path()), (Strings{"1>2", "1>2"}));

  const fs::path out = dir / "merged.pdf";
  test::expect_clean_output(merge_pdfs({a, b, c}, out, Recorder{}.ctx()), out);
  EXPECT_EQ(test::pdftotext_pages(out), (Strings{"A1", "A2", "A3", "B1", "B2", "B3", "C1", "C2"}));
  // B's link to a name only A has leads nowhere, as it did in B.
  EXPECT_EQ(mutool_links(out, dir.path()), (Strings{"1>2", "1>3", "4>6", "4>5", "4>4", "7>8", "7>8"}));
}

// One page labelled `label` with a text field (its own widget) for each of `fields`,
// valued "label-field", in a form whose default appearance is `da`.
std::string form_pdf(const std::string& label, const Strings& fields, const std::string& da) {
  std::string refs;
  std::vector<std::string> widgets;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    refs += fmt::format("{} 0 R ", 6 + i);
    widgets.push_back(fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T ({}) /V ({}-{}) /Rect [72 {} 300 {}] "
                                  "/P 4 0 R /F 4 >>",
                                  fields[i], label, fields[i], 600 - 40 * i, 630 - 40 * i));
  }
  std::vector<std::string> objects{
      fmt::format("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [{}] /DA ({}) /DR << /Font << /Helv 3 0 R >> >> "
                  ">> >>",
                  refs, da),
      "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
                  "/Contents 5 0 R /Annots [{}] >>",
                  refs),
      test::stream_object("", fmt::format("BT /F1 12 Tf 72 770 Td ({}) Tj ET\n", label))};
  objects.insert(objects.end(), widgets.begin(), widgets.end());
  return test::assemble_pdf(objects);
}

// The fields qpdf finds: "name@page=value".
Strings qpdf_fields(const fs::path& pdf) {
  Strings out;
  const nlohmann::json form = qpdf_json(pdf, "acroform");
  for (const auto& f : form["fields"]) {
    std::string value = f.value("value", "");
    if (value.rfind("u:", 0) == 0) value.erase(0, 2);  // qpdf's mark of a text string
    out.push_back(fmt::format("{}@{}={}", f.value("fullname", ""), f.value("pageposfrom1", 0), value));
  }
  return out;
}

TEST_F(Merge, FormFieldsOfEveryInputStayFields) {
  const fs::path plain = write("plain.pdf", test::labelled_pdf(1));
  const fs::path first = write("first.pdf", form_pdf("F", {"name", "city"}, "/Helv 0 Tf 0 g"));
  const fs::path later = write("later.pdf", form_pdf("L", {"name", "email"}, "/Helv 12 Tf 0 0 1 rg"));
  struct Case {
    const char* what;
    std::vector<fs::path> inputs;
    Strings fields;
  };
  for (const Case& c : std::vector<Case>{
           {"a form after none", {plain, later}, {"name@2=L-name", "email@2=L-email"}},
           {"two forms", {first, later}, {"name@1=F-name", "city@1=F-city", "name-2@2=L-name", "email@2=L-email"}},
           {"the same form twice after none",
            {plain, later, later},
            {"name@2=L-name", "email@2=L-email", "name-2@3=L-name", "email-2@3=L-email"}},
       }) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir / "merged.pdf";
    Document doc = test::expect_clean_output(merge_pdfs(c.inputs, out, Recorder{}.ctx()), out);
    EXPECT_EQ(qpdf_fields(out), c.fields);
    // Every field keeps the default appearance of its own form.
    const Dict& form = *doc.resolve_entry(*doc.catalog(), "AcroForm")->as_dict();
    Strings appearances;
    for (const Object& f : *doc.resolve_entry(form, "Fields")->as_array()) {
      const Object* da = doc.resolve_entry(*doc.resolve(f)->as_dict(), "DA");
      if (!da) da = doc.resolve_entry(form, "DA");
      appearances.push_back(da->as_string()->bytes);
    }
    const bool from_first = c.inputs[0] == first;
    for (std::size_t i = 0; i < appearances.size(); ++i)
      EXPECT_EQ(appearances[i], from_first && i < 2 ? "/Helv 0 Tf 0 g" : "/Helv 12 Tf 0 0 1 rg") << i;
    EXPECT_TRUE(doc.resolve_entry(*doc.resolve_entry(form, "DR")->as_dict(), "Font"));
  }
}

// The outline as qpdf reads it: "title:view" (the destination after its page).
Strings qpdf_outline_views(const fs::path& pdf) {
  Strings out;
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& items) {
    for (const auto& item : items) {
      std::string view;
      const auto& dest = item["dest"];
      for (std::size_t i = 1; dest.is_array() && i < dest.size(); ++i)
        view += (i > 1 ? " " : "") + (dest[i].is_string() ? dest[i].get<std::string>() : dest[i].dump());
      out.push_back(item.value("title", "") + ":" + view);
      walk(item["kids"]);
    }
  };
  walk(qpdf_json(pdf, "outlines"));
  return out;
}

TEST_F(Merge, OutlineEntriesKeepTheirPlaceOnPagesThatStay) {
  // Views of each kind, then two that are not views: an operand short, an unknown kind.
  const fs::path in = write("in.pdf", test::outlined_pdf(3, {{1, "one", 0, "/XYZ 72 700 null"},
                                                             {1, "two", 1, "/FitH 500"},
                                                             {2, "two-box", 1, "/FitR 10 20 300 400.5"},
                                                             {1, "three", 2, "/XYZ 0 842 1.5"},
                                                             {1, "short", 2, "/XYZ 1 2"},
                                                             {1, "unknown", 2, "/Zoom 3"}}));
  const Strings kept{"one:/XYZ 72 700 null", "three:/XYZ 0 842 1.5", "short:/Fit", "unknown:/Fit"};
  const fs::path deleted = dir / "deleted.pdf";
  test::expect_clean_output(delete_pages(in, {1}, deleted), deleted);
  EXPECT_EQ(qpdf_outline_views(deleted), kept);

  Strings all{"one:/XYZ 72 700 null", "two:/FitH 500", "two-box:/FitR 10 20 300 400.5"};
  all.insert(all.end(), kept.begin() + 1, kept.end());
  Strings twice = all;
  twice.insert(twice.end(), all.begin(), all.end());
  const fs::path merged = dir / "merged.pdf";
  test::expect_clean_output(merge_pdfs({in, in}, merged, Recorder{}.ctx()), merged);
  EXPECT_EQ(qpdf_outline_views(merged), twice);
}

// How many objects the file keeps in object streams, as qpdf lists them.
std::size_t compressed_objects(const fs::path& pdf) {
  const std::string xref = test::run_command({"qpdf", "--show-xref", pdf.string()}).out;
  std::size_t n = 0;
  for (std::size_t at = xref.find(": compressed;"); at != std::string::npos; at = xref.find(": compressed;", at + 1)) ++n;
  return n;
}

TEST_F(Merge, ToolsKeepTheCompactFormOfTheirInput) {
  const fs::path plain = write("plain.pdf", test::outlined_pdf(4, {{1, "one", 0}, {1, "four", 3}}));
  const fs::path packed = dir / "packed.pdf";
  ASSERT_TRUE(test::run_qpdf({"--object-streams=generate", plain.string(), packed.string()}));
  ASSERT_GT(compressed_objects(packed), 0u);
  const fs::path out = dir / "out.pdf";
  const std::vector<std::pair<const char*, std::function<Status(const fs::path&)>>> tools{
      {"rotate", [&](const fs::path& in) { return rotate_pages(in, {0, 2}, 90, out); }},
      {"reorder", [&](const fs::path& in) { return reorder_pages(in, {3, 2, 1, 0}, out); }},
      {"watermark", [&](const fs::path& in) { return add_watermark(in, {"COPY", 48, 0.5f, 45}, out, Recorder{}.ctx()); }},
      {"merge", [&](const fs::path& in) { return merge_pdfs({in, in}, out, Recorder{}.ctx()); }},
      {"merge after a plain file", [&](const fs::path& in) { return merge_pdfs({plain, in}, out, Recorder{}.ctx()); }},
  };
  for (const auto& [tool, run] : tools) {
    SCOPED_TRACE(tool);
    for (const fs::path& in : {packed, plain}) {
      test::expect_clean_output(run(in), out);
      const bool compact = in == packed;
      EXPECT_EQ(compressed_objects(out) > 0, compact) << in.filename();
      // The compact form says 1.5, the standard one keeps the input's 1.4.
      EXPECT_EQ(test::read_bytes(out).rfind(compact ? "%PDF-1.5\n" : "%PDF-1.4\n", 0), 0u) << in.filename();
      EXPECT_FALSE(test::pdftotext_pages(out).empty());
    }
  }
}

}  // namespace
}  // namespace velmar
