// Merge and the other page tools on what real documents carry: named destinations,
// forms, outline views and object streams; checked with mutool, qpdf and pdftotext.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <tuple>

#include "core/ops/merge.hpp"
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
  // Each page takes two objects, the page and then its content stream, so the tree's number is
  // fixed before anything is written. With three pages the pages are objects 4, 6 and 8, the tree
  // is 10 and the first link is 11.
  const std::size_t tree = 4 + 2 * pages;
  auto dest = [](std::size_t page) { return fmt::format("[{} 0 R /XYZ 72 770 null]", 4 + 2 * page); };
  std::string entries, annots;
  // Entries go out in the order of `named`. The keys of a Names tree have to be in sorted order
  // for lookups to work, so the caller must pass them sorted.
  for (std::size_t i = 0; i < named.size(); ++i) {
    const auto& [key, page] = named[i];
    // The old style makes each key a PDF name in a dictionary, the tree style makes it a string in
    // an array. The format string for the tree is picked at run time, which is why it goes through
    // fmt::runtime.
    if (old_dests) entries += fmt::format("/{} {} ", key, dest(page));
    else entries += fmt::format(fmt::runtime(i % 2 ? "({}) << /D {} >> " : "({}) {} "), key, dest(page));
  }
  for (std::size_t k = 0; k < links.size(); ++k) annots += fmt::format("{} 0 R ", tree + 1 + k);
  // The position in this vector fixes the object number, counted from 1, and the references are
  // written as plain numbers. Adding or moving an element here shifts all that follow and breaks
  // them.
  std::vector<std::string> objects{
      old_dests ? fmt::format("<< /Type /Catalog /Pages 2 0 R /Dests << {}>> >>", entries)
                : fmt::format("<< /Type /Catalog /Pages 2 0 R /Names << /Dests {} 0 R >> >>", tree),
      "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  // The kids are gathered while the pages are made, so the Pages node at objects[1] stays empty
  // until the loop is done.
  std::string kids;
  for (std::size_t i = 0; i < pages; ++i) {
    kids += fmt::format("{} 0 R ", 4 + 2 * i);
    // Only the first page gets an Annots array, and the link objects it refers to are appended
    // last.
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R "
                                  ">> >> /Contents {} 0 R{} >>",
                                  5 + 2 * i, i == 0 ? fmt::format(" /Annots [{}]", annots) : ""));
    objects.push_back(test::stream_object("", fmt::format("BT /F1 12 Tf 72 770 Td ({}{}) Tj ET\n", prefix, i + 1)));
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages);
  // With `old_dests` there is no tree, but a null object still fills its number. Without it the
  // links would move down by one and the page's Annots would point past them.
  objects.push_back(old_dests ? "null" : fmt::format("<< /Names [{}] >>", entries));
  // Each link is a strip 20 units high, 30 below the one before, so no two overlap. The
  // subtraction is unsigned: the 24th link sits at y 10, and one more would wrap round to a huge
  // number.
  for (std::size_t k = 0; k < links.size(); ++k)
    objects.push_back(fmt::format("<< /Type /Annot /Subtype /Link /Rect [72 {} 200 {}] /Border [0 0 0] {} >>",
                                  700 - 30 * k, 720 - 30 * k, links[k]));
  return test::assemble_pdf(objects);
}

// The links mutool finds, "page>page" (1-based, from and to); a link whose destination it
// cannot resolve is not listed.
Strings mutool_links(const fs::path& pdf, const fs::path& dir) {
  const fs::path script = dir / "links.js";
  // The script prints a line for each link, the page number counted from 1 and then the URI, which
  // the loop below reads back as two words.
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
  // Extraction splits at white space, so this relies on URIs that have no blanks in them.
  for (std::string from, uri; lines >> from >> uri;) {
    const std::size_t at = uri.find("#page=");
    // A link inside the document comes as "#page=3&..." and is cut down to "3": 6 is the length of
    // "#page=". If there is no '&', the count is larger than the string and substr stops at its
    // end. Any other URI is kept whole.
    out.push_back(from + ">" + (at == 0 ? uri.substr(6, uri.find('&') - 6) : uri));
  }
  return out;
}

// Runs qpdf for one top-level key of its version 2 JSON and returns the value under that key.
// Output that does not parse marks the test as failed but does not stop it; the caller then gets a
// null value.
nlohmann::json qpdf_json(const fs::path& pdf, const std::string& key) {
  auto json = parse_json(test::run_command({"qpdf", "--json=2", "--json-key=" + key, pdf.string()}).out);
  EXPECT_TRUE(json) << pdf;
  return json ? (*json)[key] : nlohmann::json();
}

// Googletest makes a new fixture object for each test, and with it a new TempDir, so tests share
// no files. Within a test, outputs often reuse one name and each run replaces the file of the
// last.
class Merge : public ::testing::Test {
 protected:
  // Returns the full path, so that an input can be written and named in one statement.
  fs::path write(const std::string& name, const std::string& bytes) {
    test::write_bytes(dir / name, bytes);
    return dir / name;
  }
  test::TempDir dir;
};

// The merged file has A on pages 1 to 3, B on 4 to 6 and C on 7 and 8. The name "section.1" must
// therefore mean page 2 when A uses it and page 6 when B does, which fails if the names of the
// inputs are pooled without being told apart.
TEST_F(Merge, LinksOfEachInputLandInItsOwnPages) {
  // All three name their destinations; A and B both have "section.1"; B links to a
  // "section.2" it does not have but A does; C keeps its names in the catalogue's Dests.
  const fs::path a = write("a.pdf", hyperref_pdf("A", 3, {{"section.1", 1}, {"section.2", 2}}, false,
                                                 {"/A << /S /GoTo /D (section.1) >>", "/Dest (section.2)"}));
  // The last link goes straight to object 4, the first page in each of these files, so it also
  // shows whether object numbers are mapped for each input: in the merged file it has to reach
  // page 4, not page 1.
  const fs::path b = write("b.pdf", hyperref_pdf("B", 3, {{"section.1", 2}, {"section.3", 1}}, false,
                                                 {"/A << /S /GoTo /D (section.1) >>", "/Dest (section.3)",
                                                  "/A << /S /GoTo /D (section.2) >>", "/Dest [4 0 R /Fit]"}));
  const fs::path c = write("c.pdf", hyperref_pdf("C", 2, {{"chapter", 1}}, true,
                                                 {"/Dest /chapter", "/A << /S /GoTo /D /chapter >>"}));
  // B has four links but three are listed, because its "section.2" does not resolve. This fixes
  // the state before the merge, against which the merged result is read.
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
  // Field i is object 6 + i, after the five fixed objects below. The field and its widget are one
  // dictionary, so the same list of references serves both the form's Fields and the page's
  // Annots.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    refs += fmt::format("{} 0 R ", 6 + i);
    widgets.push_back(fmt::format("<< /Type /Annot /Subtype /Widget /FT /Tx /T ({}) /V ({}-{}) /Rect [72 {} 300 {}] "
                                  "/P 4 0 R /F 4 >>",
                                  fields[i], label, fields[i], 600 - 40 * i, 630 - 40 * i));
  }
  // The default appearance stands on the form alone and no field has its own. A merge of two forms
  // that differ in it must therefore carry it over in some other way for one of them.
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
    // Missing keys fall back to an empty string, or to page 0, so a field that has lost its value
    // or its page shows up as a mismatch in the comparison.
    std::string value = f.value("value", "");
    if (value.rfind("u:", 0) == 0) value.erase(0, 2);  // qpdf's mark of a text string
    out.push_back(fmt::format("{}@{}={}", f.value("fullname", ""), f.value("pageposfrom1", 0), value));
  }
  return out;
}

// A merged file has one form, so fields of the same name from different inputs would become one
// field. The expected lists show the later one renamed with "-2" while names without a clash, such
// as "email" beside "city", stay as they are.
TEST_F(Merge, FormFieldsOfEveryInputStayFields) {
  const fs::path plain = write("plain.pdf", test::labelled_pdf(1));
  const fs::path first = write("first.pdf", form_pdf("F", {"name", "city"}, "/Helv 0 Tf 0 g"));
  const fs::path later = write("later.pdf", form_pdf("L", {"name", "email"}, "/Helv 12 Tf 0 0 1 rg"));
  struct Case {
    const char* what;
    std::vector<fs::path> inputs;
    Strings fields;
  };
  // The first and third cases start with a file that has no form, so the merged form cannot simply
  // be the first input's. In the third the same file comes twice and both of its names clash with
  // themselves.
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
    // Fields are read in the order of the merged form, which has to be the order of the inputs for
    // the index check further down to hold.
    for (const Object& f : *doc.resolve_entry(form, "Fields")->as_array()) {
      const Object* da = doc.resolve_entry(*doc.resolve(f)->as_dict(), "DA");
      // A field without its own DA inherits the form's, so the test accepts either place and
      // checks only the value that takes effect.
      if (!da) da = doc.resolve_entry(form, "DA");
      appearances.push_back(da->as_string()->bytes);
    }
    // Only the second case begins with first.pdf. There fields 0 and 1 are its "name" and "city"
    // and the rest come from later.pdf; in the other cases all fields come from later.pdf.
    const bool from_first = c.inputs[0] == first;
    for (std::size_t i = 0; i < appearances.size(); ++i)
      EXPECT_EQ(appearances[i], from_first && i < 2 ? "/Helv 0 Tf 0 g" : "/Helv 12 Tf 0 0 1 rg") << i;
    // The appearance strings name the font /Helv, which is looked up in the form's DR, so the
    // fonts must survive along with the strings.
    EXPECT_TRUE(doc.resolve_entry(*doc.resolve_entry(form, "DR")->as_dict(), "Font"));
  }
}

// The outline as qpdf reads it: "title:view" (the destination after its page).
Strings qpdf_outline_views(const fs::path& pdf) {
  Strings out;
  // Recursion goes through a std::function because a lambda cannot name itself. An entry is added
  // before its children, so the list is in reading order, but the depth is not recorded.
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& items) {
    for (const auto& item : items) {
      std::string view;
      const auto& dest = item["dest"];
      // Element 0 is the page and is skipped. Names come as JSON strings and are taken without
      // quotes, numbers and null through dump(), so [page, /XYZ, 72, 700, null] reads "/XYZ 72 700
      // null". A destination that is not an array leaves the view empty.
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
  // Deleting index 1, the second page, takes "two" and its child "two-box" with it. The two
  // malformed views lead to a page that stays, so their entries are kept but fall back to /Fit.
  const Strings kept{"one:/XYZ 72 700 null", "three:/XYZ 0 842 1.5", "short:/Fit", "unknown:/Fit"};
  const fs::path deleted = dir / "deleted.pdf";
  test::expect_clean_output(delete_pages(in, {1}, deleted), deleted);
  EXPECT_EQ(qpdf_outline_views(deleted), kept);

  Strings all{"one:/XYZ 72 700 null", "two:/FitH 500", "two-box:/FitR 10 20 300 400.5"};
  // The first element of `kept` is skipped because "one" is already in `all`. That gives all six
  // entries in order, the two malformed ones as /Fit here too, and the merge of the file with
  // itself must list them twice.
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
  // Each object held in an object stream has one line with this text in qpdf's table. The search
  // goes on one character after the last match, so each is counted once and an empty output gives
  // 0.
  for (std::size_t at = xref.find(": compressed;"); at != std::string::npos; at = xref.find(": compressed;", at + 1)) ++n;
  return n;
}

TEST_F(Merge, ToolsKeepTheCompactFormOfTheirInput) {
  const fs::path plain = write("plain.pdf", test::outlined_pdf(4, {{1, "one", 0}, {1, "four", 3}}));
  const fs::path packed = dir / "packed.pdf";
  // The packed input is the plain one rewritten by qpdf, so the two differ in form and not in
  // content.
  ASSERT_TRUE(test::run_qpdf({"--object-streams=generate", plain.string(), packed.string()}));
  // Makes sure that qpdf really packed something; otherwise the packed half of the test would have
  // no compact input to judge by.
  ASSERT_GT(compressed_objects(packed), 0u);
  const fs::path out = dir / "out.pdf";
  // Each tool is wrapped as a function of its input alone and writes to the same `out`. The last
  // one puts the plain file first, so with the packed input it checks that one compact file among
  // the inputs is enough to make the result compact.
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
      // The same flag gives both expectations: whether the output has compressed objects and which
      // version its header names.
      const bool compact = in == packed;
      EXPECT_EQ(compressed_objects(out) > 0, compact) << in.filename();
      // The compact form says 1.5, the standard one keeps the input's 1.4.
      EXPECT_EQ(test::read_bytes(out).rfind(compact ? "%PDF-1.5\n" : "%PDF-1.4\n", 0), 0u) << in.filename();
      // A file could have the right form and header and still have lost its pages, so some pages
      // must still be readable.
      EXPECT_FALSE(test::pdftotext_pages(out).empty());
    }
  }
}

// Each page as pdfinfo -box shows it: "rot MediaBox:... CropBox:...".
Strings page_boxes(const fs::path& pdf) {
  // The page range makes pdfinfo print its lines for each page, with the page number in them; 9999
  // is just an upper bound above the size of these files.
  const std::string info = test::run_command({"pdfinfo", "-f", "1", "-l", "9999", "-box", pdf.string()}).out;
  Strings out;
  std::istringstream lines(info);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string page, what, rest, word;
    std::size_t number = 0;
    // The wanted lines look like "Page 1 MediaBox: 0.00 0.00 500.00 600.00". Others drop out
    // because the second word is no number or the third is missing, as in "Pages: 3".
    if (!(words >> page >> number >> what) || page != "Page" || number == 0) continue;
    while (words >> word) rest += (rest.empty() ? "" : " ") + word;
    // Page numbers count from 1 and the vector from 0. It grows as numbers turn up, so its size
    // ends as the highest page seen.
    if (out.size() < number) out.resize(number);
    // The rotation is put in front of what is already there and the boxes are appended, so the
    // result starts with the rotation wherever its line stands among the others.
    if (what == "rot:") out[number - 1] = rest + out[number - 1];
    else if (what == "MediaBox:" || what == "CropBox:") out[number - 1] += " " + what + rest;
  }
  return out;
}

TEST_F(Merge, EachPageKeepsWhatItInheritedInItsOwnFile) {
  // Every inheritable attribute only on the root node of the first file; the second
  // file's pages set their own box and resources, and no rotation or crop.
  const fs::path inherited = write(
      "inherited.pdf",
      test::assemble_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                          "<< /Type /Pages /Kids [4 0 R] /Count 1 /Rotate 180 /MediaBox [0 0 500 600] "
                          "/CropBox [0 0 300 400] /Resources << /Font << /F1 3 0 R >> >> >>",
                          "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                          "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
                          test::stream_object("", "BT /F1 12 Tf 72 300 Td (Turned) Tj ET\n")}));
  const fs::path own = write("own.pdf", test::labelled_pdf(2, "Own"));
  // The inheriting file comes first, last and twice, so neither the first input's root nor a later
  // one can get away with passing its attributes on to the wrong pages.
  for (const std::vector<fs::path>& inputs :
       {std::vector{inherited, own}, std::vector{own, inherited}, std::vector{inherited, inherited, own}}) {
    const fs::path out = dir / "merged.pdf", peer = dir / "peer.pdf";
    test::expect_clean_output(merge_pdfs(inputs, out, Recorder{}.ctx()), out);
    // qpdf builds the same sequence of pages from an empty file. Its result is held to the same
    // expectation, which confirms the expectation apart from the code under test.
    std::vector<std::string> args{"--empty", "--pages"};
    for (const fs::path& in : inputs) args.push_back(in.string());
    args.insert(args.end(), {"--", peer.string()});
    ASSERT_TRUE(test::run_qpdf(args));
    // What is expected is just the boxes and text of the inputs, read from each file on its own
    // and joined in order.
    Strings expected, text;
    for (const fs::path& in : inputs) {
      const Strings boxes = page_boxes(in), pages = test::pdftotext_pages(in);
      expected.insert(expected.end(), boxes.begin(), boxes.end());
      text.insert(text.end(), pages.begin(), pages.end());
    }
    EXPECT_EQ(page_boxes(out), expected);
    EXPECT_EQ(page_boxes(peer), expected);
    EXPECT_EQ(test::pdftotext_pages(out), text);
  }
}

// The label of each page as qpdf reads the file's label ranges; pages of a file without
// labels show their numbers.
Strings page_labels(const fs::path& pdf) {
  const nlohmann::json ranges = qpdf_json(pdf, "pagelabels");
  const int pages = test::qpdf_page_count(pdf);
  // Takes the largest value that still fits, again and again, with pairs such as "iv" as values of
  // their own: 14 gives "x" and then "iv". Zero gives an empty string.
  auto roman = [](std::int64_t n) {
    static const std::pair<int, const char*> digits[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                         {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                         {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"}, {1, "i"}};
    std::string out;
    for (const auto& [value, text] : digits)
      for (; n >= value; n -= value) out += text;
    return out;
  };
  Strings out;
  for (int i = 0; i < pages; ++i) {
    // The loop keeps the last range that starts at or before the page, which relies on the ranges
    // being sorted by index.
    const nlohmann::json* range = nullptr;
    for (const auto& r : ranges)
      if (r["index"].get<int>() <= i) range = &r;
    if (!range) {
      // With no ranges at all a page shows its number. With ranges that start only after this
      // page, it has an empty label.
      out.push_back(ranges.empty() ? std::to_string(i + 1) : "");
      continue;
    }
    const nlohmann::json& label = (*range)["label"];
    std::string prefix = label.value("/P", "");
    if (prefix.rfind("u:", 0) == 0) prefix.erase(0, 2);
    // Numbering runs on from the start value, 1 if none is given. In book.pdf page index 4 falls
    // in the range that starts at 3, so its number is 1 + (4 - 3) = 2.
    const std::int64_t n = label.value("/St", 1) + (i - (*range)["index"].get<int>());
    const std::string style = label.value("/S", "");
    // Only decimal and small roman styles are spelled out, the two used here. A range with another
    // style or none shows its prefix alone.
    out.push_back(prefix + (style == "/D" ? std::to_string(n) : style == "/r" ? roman(n) : ""));
  }
  return out;
}

TEST_F(Merge, PageLabelsFollowTheirPages) {
  // The update writes object 1, the catalogue, once more with label ranges added: "T-" and a
  // number from index 0, roman from 2, plain numbers from 3.
  const fs::path book = write(
      "book.pdf", test::incremental_update(test::labelled_pdf(6, "L"), 1,
                                           "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /D /P (T-) >> "
                                           "2 << /S /r >> 3 << /S /D >>] >> >>"));
  const fs::path plain = write("plain.pdf", test::labelled_pdf(3));
  // Checks the reader above against labels known by hand before it is used to judge the tools.
  ASSERT_EQ(page_labels(book), (Strings{"T-1", "T-2", "i", "1", "2", "3"}));
  struct Case {
    const char* what;
    // Gives back the path of the file to look at, because split writes into a directory of its own
    // while the other tools write to `out`.
    std::function<Result<fs::path>()> run;
    Strings peer;  // qpdf's arguments for the same pages
    Strings labels;
    bool as_peer = true;  // qpdf gives these labels too
  };
  const fs::path out = dir / "out.pdf";
  // Turns the plain Status of a tool into that path, or passes its error on, so all cases have one
  // type.
  auto written = [&](const Status& s) -> Result<fs::path> {
    if (!s) return fail(s.error());
    return out;
  };
  // The tools count pages from 0 and qpdf from 1: deleting {0, 1} leaves what qpdf calls "3-z",
  // where z is the last page. Once reversed, the pages no longer follow any range, yet each has to
  // keep its own label.
  const std::vector<Case> cases{
      {"delete the first two", [&] { return written(delete_pages(book, {0, 1}, out)); }, {book.string(), "3-z"},
       {"i", "1", "2", "3"}},
      {"reverse", [&] { return written(reorder_pages(book, {5, 4, 3, 2, 1, 0}, out)); }, {book.string(), "z-1"},
       {"3", "2", "1", "i", "T-2", "T-1"}},
      {"split pages 2-5",
       [&]() -> Result<fs::path> {
         // The range counts from 0 and includes both ends, so {1, 4} is pages 2 to 5. It starts in
         // the middle of the "T-" range, so the part has to begin at "T-2" and not at "T-1".
         auto parts = split_pdf(book, {{1, 4}}, dir / "parts", Recorder{}.ctx());
         if (!parts) return fail(parts.error());
         return parts->at(0);
       },
       {book.string(), "2-5"},
       {"T-2", "i", "1", "2"}},
      {"merge twice", [&] { return written(merge_pdfs({book, book}, out, Recorder{}.ctx())); },
       {book.string(), book.string()},
       {"T-1", "T-2", "i", "1", "2", "3", "T-1", "T-2", "i", "1", "2", "3"}},
      // qpdf gives the pages of a file without labels empty labels; here they show their
      // page numbers, as they did.
      {"merge after a file without labels", [&] { return written(merge_pdfs({plain, book}, out, Recorder{}.ctx())); },
       {plain.string(), book.string()},
       {"1", "2", "3", "T-1", "T-2", "i", "1", "2", "3"},
       false},
      {"merge before a file without labels", [&] { return written(merge_pdfs({book, plain}, out, Recorder{}.ctx())); },
       {book.string(), plain.string()},
       {"T-1", "T-2", "i", "1", "2", "3", "7", "8", "9"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto made = c.run();
    ASSERT_TRUE(made) << made.error();
    // The run was already checked for errors, so an empty Status is passed and only the file is
    // examined.
    test::expect_clean_output({}, *made);
    EXPECT_EQ(page_labels(*made), c.labels);
    std::vector<std::string> args{"--empty", "--pages"};
    args.insert(args.end(), c.peer.begin(), c.peer.end());
    args.insert(args.end(), {"--", (dir / "peer.pdf").string()});
    ASSERT_TRUE(test::run_qpdf(args));
    // qpdf has to manage the same pages in each case, but its labels are compared only where it is
    // expected to agree.
    if (c.as_peer) {
      EXPECT_EQ(page_labels(dir / "peer.pdf"), c.labels);
    }
  }
}

// One page with two layers, "{prefix}-shown" drawn in a layer that is on and
// "{prefix}-hidden" in one that is off (by the OFF list, or with `base_off` by the base
// state), and an attachment "notes.txt" holding "notes of {prefix}".
std::string layered_pdf(const std::string& prefix, bool base_off) {
  // Both variants leave object 6 on and object 7 off, one by listing what is off and the other by
  // listing what is on. A merged file has a single default configuration, so joining the two means
  // restating one input's layers in the other's terms.
  const std::string config = base_off ? "<< /BaseState /OFF /ON [6 0 R] /Order [6 0 R 7 0 R] >>"
                                      : "<< /OFF [7 0 R] /Order [6 0 R 7 0 R] /RBGroups [[6 0 R 7 0 R]] >>";
  // Objects 6 and 7 are the layers, 8 the file specification and 9 the attached bytes. The page
  // reaches the layers through the names /On and /Off in its Properties, so these must lead to the
  // same objects as the catalogue's lists.
  return test::assemble_pdf(
      {fmt::format("<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [6 0 R 7 0 R] /D {} >> "
                   "/Names << /EmbeddedFiles << /Names [(notes.txt) 8 0 R] >> >> >>",
                   config),
       "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> "
       "/Properties << /On 6 0 R /Off 7 0 R >> >> /Contents 5 0 R >>",
       test::stream_object("", fmt::format("/OC /On BDC BT /F1 12 Tf 72 770 Td ({0}-shown) Tj ET EMC "
                                           "/OC /Off BDC BT /F1 12 Tf 72 700 Td ({0}-hidden) Tj ET EMC\n",
                                           prefix)),
       fmt::format("<< /Type /OCG /Name ({}-on) >>", prefix), fmt::format("<< /Type /OCG /Name ({}-off) >>", prefix),
       "<< /Type /Filespec /F (notes.txt) /UF (notes.txt) /EF << /F 9 0 R >> >>",
       test::stream_object("/Type /EmbeddedFile", "notes of " + prefix)});
}

// The attachments qpdf lists, "key=content", in key order.
Strings attachments(const fs::path& pdf) {
  Strings out;
  std::istringstream lines(test::run_command({"qpdf", "--list-attachments", pdf.string()}).out);
  for (std::string line; std::getline(lines, line);) {
    // qpdf prints the key, " -> " and then where the data is. The key is what qpdf needs to fetch
    // the content, so a second run for each line shows that every key leads to its own data.
    const std::string key = line.substr(0, line.find(" -> "));
    out.push_back(key + "=" + test::run_command({"qpdf", "--show-attachment=" + key, pdf.string()}).out);
  }
  return out;
}

// The layers of the default configuration's Order as qpdf reads the file, "name:on" or
// "name:off" by its ON, OFF and BaseState.
Strings layer_panel(const fs::path& pdf) {
  // Version 1 of the JSON is asked for here, unlike in qpdf_json, because its objects are keyed by
  // the reference itself, such as "6 0 R", and the trailer stands beside them.
  auto json = parse_json(test::run_command({"qpdf", "--json=1", "--json-key=objects", pdf.string()}).out);
  EXPECT_TRUE(json) << pdf;
  if (!json) return {};
  nlohmann::json objects = (*json)["objects"];
  // Follows one reference, or returns the value as it is. A string that ends in " R" counts as a
  // reference, and one that names no object gives null.
  auto get = [&](const nlohmann::json& v) -> nlohmann::json {
    if (v.is_string() && v.get<std::string>().ends_with(" R")) return objects.value(v.get<std::string>(), nlohmann::json());
    return v;
  };
  const nlohmann::json config = get(get(get(objects["trailer"]["/Root"])["/OCProperties"])["/D"]);
  if (!config.is_object()) return {};
  const bool base_off = config.value("/BaseState", "") == "/OFF";
  // Only the list that departs from the base state matters: ON when the base is off, OFF when it
  // is on.
  const nlohmann::json listed = get(config[base_off ? "/ON" : "/OFF"]);
  Strings out;
  for (const auto& group : get(config["/Order"])) {
    std::string name = get(group).value("/Name", "");
    if (name.rfind("u:", 0) == 0) name.erase(0, 2);
    // References are compared, not names, so two copies of one input with equal layer names are
    // still told apart.
    const bool in_list = std::find(listed.begin(), listed.end(), group) != listed.end();
    // A layer is on if the base is off and it is listed in ON, or if the base is on and it is not
    // listed in OFF. Both are the cases where the two flags are equal: for "B-on" true and true,
    // for "A-on" false and false.
    out.push_back(name + (base_off == in_list ? ":on" : ":off"));
  }
  return out;
}

TEST_F(Merge, LayersAndAttachmentsOfEveryInputStay) {
  const fs::path plain = write("plain.pdf", test::labelled_pdf(1));
  const fs::path a = write("a.pdf", layered_pdf("A", false)), b = write("b.pdf", layered_pdf("B", true));
  // Shows that pdftotext leaves out the text of a layer that is off. A layer that loses its state
  // in the merge would then bring its "-hidden" text into the output.
  ASSERT_EQ(test::pdftotext_pages(b), Strings{"B-shown"});
  struct Case {
    std::vector<fs::path> inputs;
    Strings text, files, layers;
  };
  // All inputs call their attachment "notes.txt", so the second and third need new keys, "-2" and
  // "-3", to stay reachable. The cases put each kind of base state first in turn, and the last
  // uses one file twice.
  for (const Case& c : std::vector<Case>{
           {{plain, a}, {"P1", "A-shown"}, {"notes.txt=notes of A"}, {"A-on:on", "A-off:off"}},
           {{a, b},
            {"A-shown", "B-shown"},
            {"notes.txt=notes of A", "notes.txt-2=notes of B"},
            {"A-on:on", "A-off:off", "B-on:on", "B-off:off"}},
           {{b, a, b},
            {"B-shown", "A-shown", "B-shown"},
            {"notes.txt=notes of B", "notes.txt-2=notes of A", "notes.txt-3=notes of B"},
            {"B-on:on", "B-off:off", "A-on:on", "A-off:off", "B-on:on", "B-off:off"}},
       }) {
    SCOPED_TRACE(c.inputs.back().filename().string() + " last of " + std::to_string(c.inputs.size()));
    const fs::path out = dir / "merged.pdf";
    test::expect_clean_output(merge_pdfs(c.inputs, out, Recorder{}.ctx()), out);
    EXPECT_EQ(test::pdftotext_pages(out), c.text);
    EXPECT_EQ(attachments(out), c.files);
    EXPECT_EQ(layer_panel(out), c.layers);
  }
}

// The outline as mutool reads it: "depth:title target", depth 1 at the top.
Strings mutool_outline(const fs::path& pdf) {
  Strings out;
  std::istringstream lines(test::run_command({"mutool", "show", pdf.string(), "outline"}).out);
  for (std::string line; std::getline(lines, line);) {
    // The title runs from the first quote to the last, so quotes within it do no harm. Lines
    // without a quote are not entries.
    const std::size_t quote = line.find('"');
    if (quote == std::string::npos) continue;
    const std::size_t end = line.rfind('"');
    // The depth is the number of tabs before the title, so tabs inside a title or before the
    // target do not count.
    const std::size_t depth = static_cast<std::size_t>(std::count(line.begin(), line.begin() + quote, '\t'));
    std::string target = line.substr(end + 1);
    // Removes the tabs between title and target. If nothing but tabs is left, the search returns
    // npos and the whole string is erased.
    target.erase(0, target.find_first_not_of('\t'));
    out.push_back(fmt::format("{}:{} {}", depth, line.substr(quote + 1, end - quote - 1), target));
  }
  return out;
}

TEST_F(Merge, OutlineActionsThatNameNoPageStayWithEveryTool) {
  // "one" and "three" lead to pages, while "first page" and "web" have actions that name none.
  // "web" is a child of "first page", so its depth also shows whether the nesting is kept.
  const fs::path in = write("in.pdf", test::outlined_pdf(3, {{1, "one", 0},
                                                             {1, "first page", 0, "", "<< /S /Named /N /FirstPage >>"},
                                                             {2, "web", 0, "", "<< /S /URI /URI (https://example.org/) >>"},
                                                             {1, "three", 2}}));
  ASSERT_EQ(mutool_outline(in), (Strings{"1:one #page=1&view=Fit", "1:first page #page=1", "2:web https://example.org/",
                                         "1:three #page=3&view=Fit"}));
  const fs::path out = dir / "out.pdf";
  auto written = [&](const Status& s) -> Result<fs::path> {
    if (!s) return fail(s.error());
    return out;
  };
  // Entries for pages that are gone disappear and the others follow their page, as "three" moves
  // from 3 to 2 after the delete. "first page" reads #page=1 throughout, even in the second half
  // of the merge where "one" has become page 4, since its action means the start of whatever file
  // it is in.
  const std::vector<std::tuple<const char*, std::function<Result<fs::path>()>, Strings>> cases{
      {"delete", [&] { return written(delete_pages(in, {0}, out)); },
       {"1:first page #page=1", "2:web https://example.org/", "1:three #page=2&view=Fit"}},
      {"reorder", [&] { return written(reorder_pages(in, {2, 1, 0}, out)); },
       {"1:one #page=3&view=Fit", "1:first page #page=1", "2:web https://example.org/", "1:three #page=1&view=Fit"}},
      {"split",
       [&]() -> Result<fs::path> {
         // Keeps only the second page, to which no entry leads, so just the two entries without a
         // page are left.
         auto parts = split_pdf(in, {{1, 1}}, dir / "parts", Recorder{}.ctx());
         if (!parts) return fail(parts.error());
         return parts->at(0);
       },
       {"1:first page #page=1", "2:web https://example.org/"}},
      {"merge", [&] { return written(merge_pdfs({in, in}, out, Recorder{}.ctx())); },
       {"1:one #page=1&view=Fit", "1:first page #page=1", "2:web https://example.org/", "1:three #page=3&view=Fit",
        "1:one #page=4&view=Fit", "1:first page #page=1", "2:web https://example.org/", "1:three #page=6&view=Fit"}},
  };
  for (const auto& [tool, run, outline] : cases) {
    SCOPED_TRACE(tool);
    auto made = run();
    ASSERT_TRUE(made) << made.error();
    test::expect_clean_output({}, *made);
    EXPECT_EQ(mutool_outline(*made), outline);
  }
}

}  // namespace
}  // namespace velmar
