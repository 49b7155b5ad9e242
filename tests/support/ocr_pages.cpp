/*
 * Turns plain text into a PDF page by page, rasterises one page to an image, and scores text read
 * back from it against the original. The first two steps run the soffice and pdftoppm commands and
 * leave their files on disk. An empty path is how either step reports failure, so test it before
 * passing it on. The scoring is plain computation on two strings and needs neither tool.
 */
#include "tests/support/ocr_pages.hpp"

#include <algorithm>

#include "core/util/utf8.hpp"
#include "tests/support/files.hpp"

namespace velmar::test {

namespace fs = std::filesystem;

namespace {

// Quotes stay as they are because the result is used only as element content, not inside an
// attribute.
std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
  return out;
}

// A space is held back until the next visible character, which drops trailing white space; the
// empty check drops leading white space. " a \n b " becomes "a b".
std::u32string normalised(std::string_view s) {
  std::u32string out;
  const std::string valid = utf8_lossy(s);
  std::size_t pos = 0;
  bool space = false;
  while (pos < valid.size()) {
    char32_t c = next_char(valid, pos);
    if (is_white_space(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out += U' ';
    space = false;
    out += c;
  }
  return out;
}

}  // namespace

fs::path typeset_pdf(const fs::path& dir, const std::vector<std::string>& pages, const std::string& name) {
  std::string body;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    std::vector<std::string_view> lines;
    std::string_view rest = pages[p];
    // The loop body runs once even for an empty page, giving one empty paragraph that still
    // carries the page break. A final line feed adds no line: "a\n" gives just "a".
    do {
      auto nl = rest.find('\n');
      lines.push_back(rest.substr(0, nl));
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    } while (!rest.empty());
    for (std::size_t i = 0; i < lines.size(); ++i)
      body += "<text:p text:style-name=\"" + std::string(p > 0 && i == 0 ? "Break" : "Body") + "\">" +
              xml_escape(lines[i]) + "</text:p>\n";
  }
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
      "office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.text\">\n"
      "<office:automatic-styles>\n"
      "<style:style style:name=\"Body\" style:family=\"paragraph\"><style:paragraph-properties "
      "fo:margin-bottom=\"0.3cm\"/><style:text-properties fo:font-family=\"'DejaVu Sans'\" fo:font-size=\"14pt\"/>"
      "</style:style>\n"
      "<style:style style:name=\"Break\" style:family=\"paragraph\"><style:paragraph-properties "
      "fo:break-before=\"page\" fo:margin-bottom=\"0.3cm\"/><style:text-properties "
      "fo:font-family=\"'DejaVu Sans'\" fo:font-size=\"14pt\"/></style:style>\n"
      "</office:automatic-styles>\n<office:body><office:text>\n" +
      body + "</office:text></office:body></office:document>\n";
  const fs::path src = dir / (name + ".fodt");
  write_bytes(src, doc);
  // LibreOffice locks its user profile, so a private one keeps this run apart from an already
  // running instance. The file URL needs `dir` to be absolute.
  const fs::path profile = dir / "lo-profile";
  auto r = run_command({"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless", "--norestore",
                        "--convert-to", "pdf", "--outdir", dir.string(), src.string()});
  const fs::path pdf = dir / (name + ".pdf");
  std::error_code ec;
  if (r.status != 0 || !fs::exists(pdf, ec)) return {};
  return pdf;
}

fs::path render_page_png(const fs::path& pdf, int page, int dpi, const fs::path& out_png) {
  // With -singlefile pdftoppm appends ".png" to the prefix itself, so the extension is removed
  // here and a rename follows only if the wanted name differs.
  fs::path prefix = out_png;
  prefix.replace_extension();
  const std::string p = std::to_string(page);
  auto r = run_command({"pdftoppm", "-gray", "-png", "-singlefile", "-r", std::to_string(dpi), "-f", p, "-l", p,
                        pdf.string(), prefix.string()});
  std::error_code ec;
  if (r.status != 0 || !fs::exists(prefix.string() + ".png", ec)) return {};
  if (prefix.string() + ".png" != out_png.string()) fs::rename(prefix.string() + ".png", out_png, ec);
  return ec ? fs::path{} : out_png;
}

// Levenshtein distance with two rows. "abc" read as "abd" scores 1/3, and the rate can exceed 1:
// "a" read as "abc" scores 2.
double char_error_rate(std::string_view truth, std::string_view recognised) {
  const std::u32string a = normalised(truth), b = normalised(recognised);
  if (a.empty()) return b.empty() ? 0.0 : 1.0;
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  // The last swap left the finished row in `prev`; `a` is not empty here, so the division is
  // defined.
  return static_cast<double>(prev[b.size()]) / static_cast<double>(a.size());
}

}  // namespace velmar::test
