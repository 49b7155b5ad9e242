/*
 * Builds small PDFs as strings with known object numbers, and reads finished files back through
 * qpdf and pdftotext so that results are judged by other programs than the code under test. The
 * builders collect object bodies in a vector and hand it to assemble_pdf, where position i becomes
 * object i + 1; the order of the push_back calls must therefore match the numbers written into the
 * references. The readers reduce the tools' output to strings and lists that tests can compare
 * directly. expect_clean_output joins both sides: it checks a written file with qpdf and then
 * loads it with the project's own reader.
 */
#include "tests/support/page_tool_fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/util/json.hpp"
#include "tests/support/files.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar::test {

// Each page gets one line of text; numbering starts at 1, so two pages with the prefix "P" read
// "P1" and "P2".
std::string labelled_pdf(std::size_t pages, const std::string& prefix) {
  std::vector<std::vector<std::string>> texts;
  for (std::size_t i = 0; i < pages; ++i) texts.push_back({fmt::format("{}{}", prefix, i + 1)});
  return make_text_pdf(texts);
}

// The prefix, titles, views and actions go into the file unescaped, so parentheses in them must be
// balanced or already escaped.
std::string outlined_pdf(std::size_t pages, const std::vector<OutlineSpec>& items, const std::string& prefix) {
  // Same objects as make_text_pdf, then the outline root and its items.
  std::vector<std::string> objects;
  std::string kids;
  for (std::size_t i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  // First number after the page objects. With two pages, these take 4 to 7, the outline root is 8
  // and the items start at 9.
  const std::size_t root = 4 + 2 * pages;
  objects.push_back(fmt::format("<< /Type /Catalog /Pages 2 0 R /Outlines {} 0 R >>", root));
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < pages; ++i) {
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
        5 + 2 * i));
    std::string content = fmt::format("BT /F1 12 Tf 72 770 Td ({}{}) Tj ET\n", prefix, i + 1);
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
  }
  // Parents, siblings and children from the levels.
  const std::size_t n = items.size();
  std::vector<std::size_t> parent(n, 0);  // 0 = root, else item index + 1
  std::vector<std::vector<std::size_t>> children(n + 1);
  // Holds the chain of open ancestors of the current item. Items at the same or a deeper level are
  // popped first, so what remains on top is the parent. Levels 1, 2, 2, 1 give the parents 0, 1,
  // 1, 0; a jump from 1 to 3 simply nests one step.
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < n; ++i) {
    while (!stack.empty() && items[stack.back()].level >= items[i].level) stack.pop_back();
    parent[i] = stack.empty() ? 0 : stack.back() + 1;
    children[parent[i]].push_back(i);
    stack.push_back(i);
  }
  auto num = [&](std::size_t slot) { return slot == 0 ? root : root + slot; };  // slot = item + 1
  // Gives nothing for a slot without children, so a leaf has no /First or /Last, and neither does
  // the root when `items` is empty.
  auto links = [&](std::size_t slot) {
    const auto& c = children[slot];
    if (c.empty()) return std::string();
    return fmt::format(" /First {} 0 R /Last {} 0 R /Count {}", num(c.front() + 1), num(c.back() + 1), c.size());
  };
  objects.push_back("<< /Type /Outlines" + links(0) + " >>");
  for (std::size_t i = 0; i < n; ++i) {
    const auto& sib = children[parent[i]];
    // The item was added to its parent's list above, so the search finds it. Its place there
    // decides whether /Prev and /Next are written.
    std::size_t k = static_cast<std::size_t>(std::find(sib.begin(), sib.end(), i) - sib.begin());
    std::string d = fmt::format("<< /Title ({}) /Parent {} 0 R", items[i].title, num(parent[i]));
    if (k > 0) d += fmt::format(" /Prev {} 0 R", num(sib[k - 1] + 1));
    if (k + 1 < sib.size()) d += fmt::format(" /Next {} 0 R", num(sib[k + 1] + 1));
    d += links(i + 1);
    // `heading` wins over an action, and an action over the destination; a heading ends up with
    // neither key.
    if (items[i].heading) d += " >>";
    else if (items[i].action.empty()) d += fmt::format(" /Dest [{} 0 R {}] >>", 4 + 2 * items[i].page, items[i].view);
    else d += " /A " + items[i].action + " >>";
    objects.push_back(d);
  }
  return assemble_pdf(objects);
}

// Appends without touching the bytes of `base`, so its offsets stay valid. `base` needs a
// plain-text trailer, must end in a line feed and must have its catalogue at object 1, because the
// new trailer names 1 0 R as Root.
std::string incremental_update(const std::string& base, unsigned num, const std::string& object) {
  // Searching from the end finds the newest section when `base` already holds updates. The 10
  // skips "startxref" and its line feed.
  std::size_t at = base.rfind("startxref");
  std::size_t prev = std::stoul(base.substr(at + 10));
  std::size_t size = std::stoul(base.substr(base.rfind("/Size ") + 6));
  std::string out = base;
  std::size_t offset = out.size();
  out += fmt::format("{} 0 obj\n{}\nendobj\n", num, object);
  std::size_t xref = out.size();
  // Two subsections: the free entry for object 0 and one entry for `num`. The space before each
  // line feed pads an entry to the 20 bytes that the format demands.
  out += fmt::format("xref\n0 1\n0000000000 65535 f \n{} 1\n{:010} 00000 n \n", num, offset);
  // Size is one more than the highest object number. With a Size of 8, replacing object 3 keeps 8,
  // while adding object 8 makes it 9. Prev links back to the older table, through which the other
  // objects are found.
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Prev {} >>\nstartxref\n{}\n%%EOF\n", std::max<std::size_t>(size, num + 1),
                     prev, xref);
  return out;
}

// The structure tree and the page tree point at each other by number, so the four objects of each
// page must be pushed in the order that `at` assumes. For the second page (i = 1) they are 11, 12,
// 13 and 14.
std::string sectioned_pdf(std::size_t pages, bool empty_on_page, std::size_t lines) {
  // 1 catalogue, 2 Pages, 3 font, 4 StructTreeRoot, 5 Document, 6 ParentTree; then for
  // each page: the page, its content, its section and the section's empty element.
  auto at = [](std::size_t i, std::size_t k) { return 7 + 4 * i + k; };
  std::vector<std::string> objects;
  std::string kids, sections, nums;
  for (std::size_t i = 0; i < pages; ++i) {
    kids += fmt::format("{} 0 R ", at(i, 0));
    sections += fmt::format("{} 0 R ", at(i, 2));
    // The key is the page's StructParents value and the array is indexed by MCID, so content 0 of
    // page i leads back to its section.
    nums += fmt::format("{} [{} 0 R] ", i, at(i, 2));
  }
  objects.push_back("<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 4 0 R /MarkInfo << /Marked true >> >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  objects.push_back(fmt::format("<< /Type /StructTreeRoot /K 5 0 R /ParentTree 6 0 R /ParentTreeNextKey {} >>", pages));
  objects.push_back(fmt::format("<< /Type /StructElem /S /Document /P 4 0 R /K [{}] >>", sections));
  objects.push_back(fmt::format("<< /Nums [{}] >>", nums));
  for (std::size_t i = 0; i < pages; ++i) {
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
                                  "/Contents {} 0 R /StructParents {} >>",
                                  at(i, 1), i));
    std::string content = fmt::format("/Sect << /MCID 0 >> BDC BT /F1 12 Tf 72 770 Td (Section-{}) Tj", i + 1);
    for (std::size_t l = 1; l <= lines; ++l)
      content += fmt::format(" 0 -14 Td (Line {} of page {}: the quick brown fox jumps over the lazy dog.) Tj", l, i + 1);
    objects.push_back(stream_object("", content + " ET EMC\n"));
    // The section itself has no Pg; only the marked-content reference inside it names the page.
    // Its second child is the empty element.
    objects.push_back(fmt::format("<< /Type /StructElem /S /Sect /P 5 0 R /K [<< /Type /MCR /Pg {} 0 R /MCID 0 >> {} 0 R] >>",
                                  at(i, 0), at(i, 3)));
    objects.push_back(empty_on_page ? fmt::format("<< /Type /StructElem /S /Span /P {} 0 R /Pg {} 0 R >>", at(i, 2), at(i, 0))
                                    : fmt::format("<< /Type /StructElem /S /Span /P {} 0 R >>", at(i, 2)));
  }
  return assemble_pdf(objects);
}

std::vector<std::string> qpdf_warnings(const std::filesystem::path& pdf) {
  const std::string text = run_command({"qpdf", "--check", pdf.string()}, {}, true).out;
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = text.find("WARNING: ", at)) != std::string::npos) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Keeps what follows the last ": ", so "WARNING: a.pdf (offset 9): bad token" gives "bad
    // token". A message that contains ": " itself is shortened to its last part.
    out.push_back(line.substr(line.rfind(": ") + 2));
    at = end;
  }
  // Sorted so that two files compare equal whatever order their warnings came in; repeated
  // messages are kept.
  std::sort(out.begin(), out.end());
  return out;
}

bool run_qpdf(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"qpdf"};
  argv.insert(argv.end(), args.begin(), args.end());
  int status = run_command(argv).status;
  return status == 0 || status == 3;
}

int qpdf_page_count(const std::filesystem::path& pdf) {
  auto r = run_command({"qpdf", "--show-npages", pdf.string()});
  if (r.status != 0) return -1;
  // Reads the leading digits and ignores the line feed after them; output that is no number would
  // throw.
  return std::stoi(r.out);
}

bool qpdf_check_clean(const std::filesystem::path& pdf, std::string* report) {
  auto r = run_command({"qpdf", "--check", pdf.string()});
  if (report) *report = r.out;
  return r.status == 0 && r.out.find("WARNING") == std::string::npos;
}

// An empty list stands both for a file without an outline and for output that is no JSON.
std::vector<std::string> qpdf_outline(const std::filesystem::path& pdf) {
  auto r = run_command({"qpdf", "--json=2", "--json-key=outlines", pdf.string()});
  std::vector<std::string> out;
  auto json = parse_json(r.out);
  if (!json) return out;
  // Held in a std::function so that it can call itself. Parents come before their children: a
  // heading "A" over "B" on page 3 gives "1:A@0" and "2:B@3". Both keys are read from const
  // objects, so they must be present.
  std::function<void(const nlohmann::json&, int)> walk = [&](const nlohmann::json& items, int level) {
    for (const auto& item : items) {
      const auto& at = item["destpageposfrom1"];
      const int page = at.is_number() ? at.get<int>() : 0;  // null for a heading
      out.push_back(fmt::format("{}:{}@{}", level, item.value("title", ""), page));
      walk(item["kids"], level + 1);
    }
  };
  walk((*json)["outlines"], 1);
  return out;
}

std::vector<std::string> pdftotext_pages(const std::filesystem::path& pdf) {
  auto r = run_command({"pdftotext", "-layout", pdf.string(), "-"});
  std::vector<std::string> pages;
  std::string cur;
  // pdftotext ends each page with a form feed, which closes the entry. A blank page gives an empty
  // string, so entry i stays page i + 1.
  for (char c : r.out) {
    if (c == '\f') {
      pages.push_back(cur);
      cur.clear();
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      cur += c;
    }
  }
  return pages;
}

std::string qdf_text(const std::filesystem::path& pdf) {
  return run_command({"qpdf", "--qdf", "--normalize-content=n", "--object-streams=disable", pdf.string(), "-"}).out;
}

// Relies on the comment that qpdf puts before each page content stream in QDF form. A page with
// several streams has several such comments, and the pieces are joined in file order.
std::vector<std::string> qdf_page_contents(const std::filesystem::path& pdf) {
  const std::string qdf = qdf_text(pdf);
  const std::string mark = "%% Contents for page ";
  std::vector<std::string> pages;
  for (std::size_t at = qdf.find(mark); at != std::string::npos; at = qdf.find(mark, at + 1)) {
    const std::size_t page = std::stoul(qdf.substr(at + mark.size()));
    const std::size_t begin = qdf.find("stream\n", at);
    const std::size_t end = qdf.find("endstream", begin);
    if (page == 0 || begin == std::string::npos || end == std::string::npos) break;
    // Pages without content before the highest one found become empty strings, but those after it
    // get no entry. Page 0 was refused above because the index below would wrap.
    if (pages.size() < page) pages.resize(page);
    pages[page - 1] += qdf.substr(begin + 7, end - begin - 7);
  }
  return pages;
}

// Walks the values inside each object with an explicit stack. References are not followed: the
// outer loop reaches every object in the document anyway, and cycles such as parent links cannot
// trap the walk. The pointers stay valid because the document is not changed.
bool structure_on_pages(const Document& doc) {
  const std::vector<ObjectRef> pages = page_refs(doc);
  for (const auto& [r, o] : doc.objects()) {
    std::vector<const Object*> work{&o};
    while (!work.empty()) {
      const Object* x = work.back();
      work.pop_back();
      if (const Array* a = x->as_array())
        for (const Object& e : *a) work.push_back(&e);
      const Dict* d = x->as_dict();
      if (!d) continue;
      for (const auto& e : d->entries()) work.push_back(&e.second);
      // A Pg that is not a reference fails as well, as does one naming an object outside the page
      // list.
      if (const Object* pg = d->get("Pg"); pg && !(pg->as_ref() && std::count(pages.begin(), pages.end(), *pg->as_ref())))
        return false;
    }
  }
  return true;
}

// Uses EXPECT because ASSERT can't return from a function with a result. The later checks
// therefore still run after a failed one, and their messages are reported too.
Document expect_clean_output(const Status& written, const std::filesystem::path& pdf) {
  EXPECT_TRUE(written) << written.error();
  std::string report;
  EXPECT_TRUE(qpdf_check_clean(pdf, &report)) << report;
  auto doc = load_pdf(pdf);
  EXPECT_TRUE(doc) << doc.error();
  return doc ? std::move(*doc) : Document{};
}

}  // namespace velmar::test
