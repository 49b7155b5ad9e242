#include "core/convert/html_text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace velmar {
namespace {

using Lines = std::vector<std::string>;

// The lines of HTML bytes, decoded as the chunk reader decodes them.
Lines lines_of(std::string_view bytes, std::string_view charset = {}) {
  Lines lines;
  auto read = html_text_lines(html_utf8(bytes, charset), [&](std::string l) {
    lines.push_back(std::move(l));
    return true;
  });
  EXPECT_TRUE(read) << read.error();
  return lines;
}

TEST(HtmlText, OneLinePerBlockOfText) {
  const std::pair<std::string, Lines> cases[] = {
      {"<p>a<br/>b</p><P>UPPER</P><div><span>in</span>line</div>", {"a", "b", "UPPER", "inline"}},
      {"a < b <3 &amp; &#x41 &#65; x&y &nbsp;&euro;", {"a < b <3 & A A x&y \u00a0\u20ac"}},
      {"caf&eacute; &Zeta;&hellip; &unknown; &#x20AC;", {"caf\u00e9 \u0396\u2026 &unknown; \u20AC"}},
      {"<pre>  one\n  two</pre>after  \n  words", {"  one", "  two", "after words"}},
      {"<p title='it>s' data-x=\"a>b\">q</p><td>a</td><td>b</td>", {"q", "a", "b"}},
      // An unquoted value with an apostrophe ends at white space, as a browser reads it.
      {"<p title=don't>kept</p><p class=a'b>too</p>", {"kept", "too"}},
      {"<head><title>T</title><style>p{}</style></head><SCRIPT>if (a<b) x();</SCRIPT>shown", {"shown"}},
      // A form feed, written or referenced, is never a page break.
      {"page\fbreak&#12;", {"page break"}},
      // Markup cut short: what was shown before it stays, nothing after it is made up.
      {"kept<script>x</scr", {"kept"}},
      {"kept<!-- open", {"kept"}},
      {"kept<b attr=\"x", {"kept"}},
      {"\xFF bad \xC3", {"\uFFFD bad \uFFFD"}},
      {"<html><body><p>Ўзбекча матн</p></body></html>", {"Ўзбекча матн"}},
      // References to 128-159 are windows-1252's characters; its undefined ones stay.
      {"&#150;dash&#151; it&#146;s &#128;&#x9F; &#129;", {"–dash— it’s €Ÿ "}},
  };
  for (const auto& [html, lines] : cases) EXPECT_EQ(lines_of(html), lines) << html;
}

// The charset comes from the byte order mark, the transport, a <meta>, else UTF-8; a byte
// the charset lacks costs one U+FFFD, not the chunk.
TEST(HtmlText, CharsetFromBomHeaderOrMeta) {
  const std::string privet = "\xCF\xF0\xE8\xE2\xE5\xF2";  // Привет in windows-1251
  const std::string utf16le("\xFF\xFE<\0p\0>\0\x1F\x04@\x04\0\xD8!\0", 16);
  const std::tuple<std::string, std::string, Lines> cases[] = {
      {"<html><head><meta charset=\"windows-1251\"></head><body><p>" + privet + "</p>", "", {"Привет"}},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"><p>" + privet, "", {"Привет"}},
      {"<!-- <meta charset=koi8-r> --><meta charset=windows-1251><p>" + privet, "", {"Привет"}},
      // 0x98 is the one byte windows-1251 leaves undefined.
      {"<meta charset=windows-1251><p>" + privet + "\x98" + privet, "", {"Привет\uFFFDПривет"}},
      // The transport's charset wins over the document's own.
      {"<meta charset=koi8-r><p>" + privet, "windows-1251", {"Привет"}},
      {"<meta charset=no-such-set><p>caf\xC3\xA9", "", {"café"}},
      {"<meta charset=iso-8859-1><p>caf\xE9 \x80", "", {"café €"}},
      {"\xEF\xBB\xBF<meta charset=windows-1251><p>\xD0\x96", "", {"Ж"}},
      // A lone surrogate in UTF-16 costs its unit alone.
      {utf16le, "", {"Пр\uFFFD!"}},
  };
  for (const auto& [html, charset, lines] : cases) EXPECT_EQ(lines_of(html, charset), lines) << html;
}

// The reader stops where the caller says, reading nothing further.
TEST(HtmlText, StopsWhenTheCallerSays) {
  std::string html;
  for (int i = 0; i < 100'000; ++i) html += "<p>line</p>";
  int seen = 0;
  auto read = html_text_lines(html, [&](std::string) { return ++seen < 3; });
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(seen, 3);
}

// Past the depth limit the nesting is flattened, as a browser does: the text stays, in
// its lines, and stray end tags still cost no more than the limit each.
TEST(HtmlText, NestingDeeperThanTheLimitIsFlattened) {
  std::string fonts = "<p>top</p>";
  for (int i = 0; i < 600; ++i) fonts += "<font size=\"2\">";
  fonts += "deep text<p>next paragraph</p>";
  std::string divs = "<p>top</p>";
  for (std::size_t i = 0; i < 2 * kMaxHtmlDepth; ++i) divs += "<div>" + std::to_string(i);
  Lines div_lines = {"top"};
  for (std::size_t i = 0; i < 2 * kMaxHtmlDepth; ++i) div_lines.push_back(std::to_string(i));
  std::string stray = "<p>top</p>";
  for (std::size_t i = 0; i < kMaxHtmlDepth; ++i) stray += "<span>";
  for (int i = 0; i < 100'000; ++i) stray += "</i>";
  const std::pair<std::string, Lines> cases[] = {
      {fonts, {"top", "deep text", "next paragraph"}},
      {divs, div_lines},
      {stray + "deep", {"top", "deep"}},
  };
  for (const auto& [html, lines] : cases) EXPECT_EQ(lines_of(html), lines) << html.substr(0, 40);
}

// End tags HTML lets one leave out are applied as the parser applies them, so hundreds of
// paragraphs, list items or rows without them are no nesting: a <pre> after them keeps
// its lines, a <title> or <template> stays hidden. Past the limit, a hidden element goes
// with its content.
TEST(HtmlText, EndTagsLeftOutAreAppliedAsTheParserDoes) {
  const std::string after = "<pre>one\ntwo\nthree</pre><title>hidden</title><template>hidden <b>too</b></template>"
                            "<p>end";
  const Lines after_lines = {"one", "two", "three", "end"};
  std::string paragraphs, items = "<ul>", rows = "<table>", definitions = "<dl>";
  Lines paragraph_lines, item_lines, row_lines, definition_lines;
  for (int i = 0; i < 500; ++i) {
    paragraphs += fmt::format("<p>line {}", i);
    paragraph_lines.push_back(fmt::format("line {}", i));
    items += fmt::format("<li>item {}", i);
    item_lines.push_back(fmt::format("item {}", i));
    rows += fmt::format("<tr><td>a{}<td>b{}", i, i);
    row_lines.insert(row_lines.end(), {fmt::format("a{}", i), fmt::format("b{}", i)});
    definitions += fmt::format("<dt>term {}<dd>meaning {}", i, i);
    definition_lines.insert(definition_lines.end(), {fmt::format("term {}", i), fmt::format("meaning {}", i)});
  }
  std::string divs;
  for (std::size_t i = 0; i < 2 * kMaxHtmlDepth; ++i) divs += "<div>";
  const auto with_after = [&](Lines lines) {
    lines.insert(lines.end(), after_lines.begin(), after_lines.end());
    return lines;
  };
  const std::pair<std::string, Lines> cases[] = {
      {paragraphs + after, with_after(paragraph_lines)},
      {items + after, with_after(item_lines)},
      {rows + "</table>" + after, with_after(row_lines)},
      {definitions + "</dl>" + after, with_after(definition_lines)},
      {divs + "deep" + after + "<template>a<template>b</template>c</template><title>t</title> shown",
       {"deep", "one two three", "end shown"}},  // past the limit a pre is one line
  };
  for (const auto& [html, lines] : cases) EXPECT_EQ(lines_of(html), lines) << html.substr(0, 40);
}

// A web archive's HTML, wherever it sits among nested parts, its transfer encoding undone.
TEST(HtmlText, MimeHtmlPart) {
  const std::string nested =
      "Content-Type: multipart/related; boundary=outer\r\n\r\n--outer\r\nContent-Type: multipart/alternative;"
      " boundary=\"in ner\"\r\n\r\n--in ner\r\nContent-Type: text/plain\r\n\r\nplain\r\n--in ner\r\n"
      "Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n<p>a=3Db =\r\nc</p>\r\n"
      "--in ner--\r\n--outer--\r\n";
  EXPECT_TRUE(looks_like_mime(nested));
  EXPECT_FALSE(looks_like_mime("<html><body>Content-Type: x</body></html>"));
  const auto html_of = [](std::string_view mime) {
    auto part = mime_html_part(mime);
    return part ? std::optional<std::pair<std::string, std::string>>({part->html, part->charset}) : std::nullopt;
  };
  using Part = std::pair<std::string, std::string>;
  EXPECT_EQ(html_of(nested), Part("<p>a=b c</p>\r\n", ""));
  EXPECT_EQ(html_of("Content-Type: text/html; charset=\"koi8-r\"\n\n\xF0\xD2"), Part("\xF0\xD2", "koi8-r"));
  EXPECT_EQ(html_of("Content-Type: multipart/related; boundary=b\n\n--b\nContent-Type: image/png\n\nx\n--b--\n"),
            std::nullopt);
  // Parts nested deeper than the reader looks.
  std::string deep;
  for (char c = 'a'; c < 'a' + 20; ++c) deep += std::string("Content-Type: multipart/mixed; boundary=b") + c + "\n\n--b" + c + "\n";
  EXPECT_EQ(html_of(deep + "Content-Type: text/html\n\n<p>deep</p>"), std::nullopt);
}

}  // namespace
}  // namespace velmar
