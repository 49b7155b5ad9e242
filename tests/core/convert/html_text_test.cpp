#include "core/convert/html_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmar {
namespace {

using Lines = std::vector<std::string>;

TEST(HtmlText, OneLinePerBlockOfText) {
  const std::pair<std::string, Lines> cases[] = {
      {"<p>a<br/>b</p><P>UPPER</P><div><span>in</span>line</div>", {"a", "b", "UPPER", "inline"}},
      {"a < b <3 &amp &#x41 &#65; x&y &nbsp;&euro;", {"a < b <3 & A A x&y \u00a0\u20ac"}},
      {"&#0;&#xD800;&#x110000;&#x20AC;", {"\uFFFD\uFFFD\uFFFD\u20AC"}},
      {"<pre>  one\n  two</pre>after  \n  words", {"  one", "  two", "after words"}},
      {"<p title='it>s' data-x=\"a>b\">q</p><td>a</td><td>b</td>", {"q", "a", "b"}},
      {"<head><title>T</title><style>p{}</style></head><SCRIPT>if (a<b) x();</SCRIPT>shown", {"shown"}},
      // Markup cut short: what was shown before it stays, nothing after it is made up.
      {"kept<script>x</scr", {"kept"}},
      {"kept<!-- open", {"kept"}},
      {"kept<b attr=\"x", {"kept"}},
      {"\xFF bad \xC3", {"\uFFFD bad \uFFFD"}},
  };
  for (const auto& [html, lines] : cases) EXPECT_EQ(html_text_lines(html), lines) << html;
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
  EXPECT_EQ(mime_html_part(nested), "<p>a=b c</p>\r\n");
  EXPECT_EQ(mime_html_part("Content-Type: text/html; charset=koi8-r\n\n\xF0\xD2\xC9\xD7\xC5\xD4"), "Привет");
  EXPECT_EQ(mime_html_part("Content-Type: text/html; charset=no-such-set\n\nbytes"), "bytes");
  EXPECT_EQ(mime_html_part("Content-Type: multipart/related; boundary=b\n\n--b\nContent-Type: image/png\n\nx\n--b--\n"),
            std::nullopt);
  // Parts nested deeper than the reader looks.
  std::string deep;
  for (char c = 'a'; c < 'a' + 20; ++c) deep += std::string("Content-Type: multipart/mixed; boundary=b") + c + "\n\n--b" + c + "\n";
  EXPECT_EQ(mime_html_part(deep + "Content-Type: text/html\n\n<p>deep</p>"), std::nullopt);
}

}  // namespace
}  // namespace velmar
