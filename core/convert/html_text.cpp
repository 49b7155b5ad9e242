#include "core/convert/html_text.hpp"

#include <iconv.h>
#include <libxml/HTMLparser.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "core/util/library.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// Where `needle` next occurs in `s` from `from`, compared without ASCII case; npos if never.
std::size_t ifind(std::string_view s, std::string_view needle, std::size_t from) {
  for (std::size_t at = from; at + needle.size() <= s.size(); ++at)
    if (iequals(s.substr(at, needle.size()), needle)) return at;
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// ---- Charsets ------------------------------------------------------------------------

// The WHATWG labels whose iconv name differs from the label: the single-byte Western
// labels all mean windows-1252, and the East Asian ones the vendors' supersets.
constexpr std::pair<std::string_view, std::string_view> kCharsetAliases[] = {
    {"iso-8859-1", "WINDOWS-1252"}, {"iso8859-1", "WINDOWS-1252"}, {"latin1", "WINDOWS-1252"},
    {"l1", "WINDOWS-1252"},         {"us-ascii", "WINDOWS-1252"},  {"ascii", "WINDOWS-1252"},
    {"cp1252", "WINDOWS-1252"},     {"shift_jis", "CP932"},        {"shift-jis", "CP932"},
    {"sjis", "CP932"},              {"ms_kanji", "CP932"},         {"windows-31j", "CP932"},
    {"gb2312", "GBK"},              {"euc-kr", "CP949"},           {"ks_c_5601-1987", "CP949"},
};

bool is_utf8_label(std::string_view label) {
  return iequals(label, "utf-8") || iequals(label, "utf8") || iequals(label, "unicode-1-1-utf-8");
}

// `bytes` in `charset` as UTF-8, one U+FFFD for each code unit of `unit` bytes the charset
// cannot decode; none when no charset is named or iconv does not know it (iconv takes an
// empty name for the locale's charset).
std::optional<std::string> decode_charset(std::string_view bytes, std::string_view charset, std::size_t unit = 1) {
  if (charset.empty()) return std::nullopt;
  if (is_utf8_label(charset)) return utf8_lossy(bytes);
  std::string name(charset);
  for (const auto& [label, iconv_name] : kCharsetAliases)
    if (iequals(label, charset)) name = iconv_name;
  const iconv_t cd = ::iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  char buf[1 << 16];
  // iconv takes a mutable input pointer but never writes through it.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* to = buf;
    std::size_t room = sizeof buf;
    const bool failed = ::iconv(cd, &in, &in_left, &to, &room) == static_cast<std::size_t>(-1);
    out.append(buf, sizeof buf - room);
    if (!failed || errno == E2BIG) continue;
    // A unit the charset lacks (EILSEQ) or cut short at the end (EINVAL).
    append_utf8(out, 0xFFFD);
    const std::size_t skip = std::min(unit, in_left);
    in += skip;
    in_left -= skip;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  ::iconv_close(cd);
  return out;
}

// The value of attribute-like `name=value` pairs as a tag writes them; `at` moves past
// the pair. False at the tag's end.
bool next_attribute(std::string_view s, std::size_t& at, std::string_view& name, std::string_view& value) {
  while (at < s.size() && (is_space(s[at]) || s[at] == '/')) ++at;
  if (at >= s.size() || s[at] == '>') return false;
  const std::size_t name_at = at;
  while (at < s.size() && !is_space(s[at]) && s[at] != '=' && s[at] != '>' && (at == name_at || s[at] != '/')) ++at;
  name = s.substr(name_at, at - name_at);
  value = {};
  while (at < s.size() && is_space(s[at])) ++at;
  if (at >= s.size() || s[at] != '=') return true;
  ++at;
  while (at < s.size() && is_space(s[at])) ++at;
  if (at < s.size() && (s[at] == '"' || s[at] == '\'')) {
    const std::size_t close = s.find(s[at], at + 1);
    const std::size_t end = close == std::string_view::npos ? s.size() : close;
    value = s.substr(at + 1, end - at - 1);
    at = std::min(end + 1, s.size());
  } else {
    const std::size_t value_at = at;
    while (at < s.size() && !is_space(s[at]) && s[at] != '>') ++at;
    value = s.substr(value_at, at - value_at);
  }
  return true;
}

// The charset a Content-Type value names ("text/html; charset=koi8-r"); empty if none.
std::string_view content_charset(std::string_view content) {
  const std::size_t at = ifind(content, "charset", 0);
  if (at == std::string_view::npos) return {};
  std::size_t pos = at + 7;
  while (pos < content.size() && is_space(content[pos])) ++pos;
  if (pos >= content.size() || content[pos] != '=') return {};
  ++pos;
  while (pos < content.size() && is_space(content[pos])) ++pos;
  if (pos < content.size() && (content[pos] == '"' || content[pos] == '\'')) {
    const std::size_t close = content.find(content[pos], pos + 1);
    return close == std::string_view::npos ? std::string_view{} : content.substr(pos + 1, close - pos - 1);
  }
  std::size_t end = pos;
  while (end < content.size() && !is_space(content[end]) && content[end] != ';') ++end;
  return content.substr(pos, end - pos);
}

// The charset a `<meta>` in the first 1024 bytes declares, as a browser's prescan finds it
// (comments skipped, `charset` or `http-equiv` with `content`); empty if none.
std::string meta_charset(std::string_view html) {
  html = html.substr(0, 1024);
  for (std::size_t at = 0; (at = html.find('<', at)) != std::string_view::npos;) {
    if (html.substr(at, 4) == "<!--") {
      const std::size_t end = html.find("-->", at + 4);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    at += 1;
    if (!istarts_with(html.substr(at), "meta") || at + 4 >= html.size() ||
        !(is_space(html[at + 4]) || html[at + 4] == '/'))
      continue;
    at += 4;
    std::string_view name, value, charset, content;
    bool http_equiv = false;
    while (next_attribute(html, at, name, value)) {
      if (iequals(name, "charset") && charset.empty()) charset = trim(value);
      if (iequals(name, "http-equiv")) http_equiv = iequals(trim(value), "content-type");
      if (iequals(name, "content") && content.empty()) content = value;
    }
    if (charset.empty() && http_equiv) charset = content_charset(content);
    if (charset.empty()) continue;
    // A document that could read its own meta is not UTF-16.
    if (istarts_with(charset, "utf-16")) return "utf-8";
    return std::string(charset);
  }
  return {};
}

// ---- HTML ----------------------------------------------------------------------------

// libxml2's HTML parser, opened on first use.
#define VELMAR_XML2_ENTRIES(X)                                                                    \
  X(xmlInitParser) X(htmlCreatePushParserCtxt) X(htmlCtxtUseOptions) X(htmlParseChunk)            \
  X(htmlFreeParserCtxt) X(xmlStopParser) X(xmlCtxtGetLastError)

struct Xml2Library {
  static constexpr const char* file = "libxml2.so.2";
  VELMAR_LIBRARY_ENTRIES(VELMAR_XML2_ENTRIES)
};

// Elements that start and end a line of their own.
constexpr std::string_view kBlockElements[] = {
    "address", "article", "aside",  "blockquote", "body", "br",      "caption", "center", "dd",      "div",
    "dl",      "dt",      "figcaption", "figure", "footer", "form",  "h1",      "h2",     "h3",      "h4",
    "h5",      "h6",      "header", "hr",         "html", "li",      "main",    "nav",    "ol",      "p",
    "pre",     "section", "table",  "td",         "th",   "tr",      "ul"};
// Elements whose content is not shown as text.
constexpr std::string_view kHiddenElements[] = {"script", "style", "template", "title"};

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  return std::any_of(std::begin(names), std::end(names), [&](std::string_view n) { return iequals(n, name); });
}

// What the parser's callbacks see: text is added word by word with single spaces (as it
// is inside `pre`), and a block boundary hands the line on when it holds anything.
struct HtmlReader {
  HtmlReader(const std::function<bool(std::string)>& emit, const Xml2Library& xml) : emit(emit), xml(xml) {}
  const std::function<bool(std::string)>& emit;
  const Xml2Library& xml;
  xmlParserCtxtPtr ctxt = nullptr;
  std::string line;
  bool space = false;  // white space seen since the last text
  int pre = 0;         // open pre elements
  int hidden = 0;      // open elements whose content is not shown
  std::size_t depth = 0;  // open elements, implied ones included
  bool stopped = false;
  bool too_deep = false;

  void stop() {
    stopped = true;
    xml.xmlStopParser(ctxt);
  }

  void end_line() {
    if (!line.empty() && !stopped && !emit(std::move(line))) stop();
    line.clear();
    space = false;
  }
  void text(std::string_view t) {
    for (const char c : t) {
      if (!is_space(c)) {
        if (space && !line.empty()) line += ' ';
        space = false;
        line += c;
      } else if (pre == 0) {
        space = true;
      } else if (c == '\n') {
        end_line();
      } else if (c != '\r') {
        line += c;
      }
    }
  }
};

// Elements that never hold content, so they open no level.
constexpr std::string_view kVoidElements[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                              "link", "meta", "param", "source", "track", "wbr"};
// Elements whose content is raw text, read to their end tag.
constexpr std::string_view kRawTextElements[] = {"script", "style"};

// Start tags that end an open paragraph, as the parser ends it without its end tag.
constexpr std::string_view kClosesParagraph[] = {
    "address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl", "fieldset",
    "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "li",
    "dd", "dt", "listing", "main", "menu", "nav", "ol", "p", "pre", "section", "summary", "table", "ul", "xmp"};
// The elements an end left out stops at (a paragraph in a cell stays the cell's).
constexpr std::string_view kScopes[] = {"applet", "button", "caption", "html", "marquee", "object", "table",
                                         "td", "template", "th"};

// Ends the open elements that a start tag of `name` ends where their end tags were left
// out, as the parser does: a paragraph at the next block, a list item at the next item,
// a cell at the next cell or row, a row at the next row.
void end_left_out(std::vector<std::string_view>& open, std::string_view name) {
  const auto end_nearest = [&](std::initializer_list<std::string_view> targets,
                               std::initializer_list<std::string_view> stops) {
    for (std::size_t i = open.size(); i-- > 0;) {
      const auto is = [&](std::string_view n) { return iequals(open[i], n); };
      if (std::any_of(targets.begin(), targets.end(), is)) {
        open.resize(i);
        return;
      }
      if (std::any_of(stops.begin(), stops.end(), is) || listed(kScopes, open[i])) return;
    }
  };
  if (listed(kClosesParagraph, name)) end_nearest({"p"}, {});
  if (iequals(name, "li")) end_nearest({"li"}, {"ul", "ol"});
  if (iequals(name, "dd") || iequals(name, "dt")) end_nearest({"dd", "dt"}, {"dl"});
  if (iequals(name, "tr")) end_nearest({"tr"}, {"tbody", "thead", "tfoot"});
  if (iequals(name, "td") || iequals(name, "th")) end_nearest({"td", "th"}, {"tr"});
  if (iequals(name, "tbody") || iequals(name, "thead") || iequals(name, "tfoot"))
    end_nearest({"tbody", "thead", "tfoot"}, {});
  if (iequals(name, "option") || iequals(name, "optgroup")) end_nearest({"option"}, {"select"});
  if (name.size() == 2 && (name[0] == 'h' || name[0] == 'H') && name[1] >= '1' && name[1] <= '6' && !open.empty() &&
      open.back().size() == 2 && (open.back()[0] == 'h' || open.back()[0] == 'H') && open.back()[1] >= '1' &&
      open.back()[1] <= '6')
    open.pop_back();
}

// The HTML with the start tags that would open more than kMaxFlatDepth elements left out
// (a block element's becomes a <br>, so its line still ends; a hidden element goes with
// its content), as a browser goes on past its depth limit: the text stays, the nesting is
// flattened. Open elements are followed as the parser does: a start tag ends those whose
// end tags HTML lets one leave out (`end_left_out`), an end tag closes up to the nearest
// open element of its name.
std::string flattened_html(std::string_view html) {
  constexpr std::size_t kMaxFlatDepth = kMaxHtmlDepth - 16;  // room for the parser's implied elements
  const auto is_name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':';
  };
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::vector<std::string_view> open;
  std::string out;
  std::size_t at = 0, copied = 0;  // copied: how much of `html` is in `out`
  while (at < html.size()) {
    const std::size_t lt = html.find('<', at);
    if (lt == std::string_view::npos || lt + 1 >= html.size()) break;
    if (html.substr(lt, 4) == "<!--") {
      const std::size_t end = html.find("-->", lt + 4);
      at = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    const bool closing = html[lt + 1] == '/';
    const std::size_t name_at = lt + (closing ? 2 : 1);
    if (name_at >= html.size() || !is_letter(html[name_at])) {
      at = lt + 1;
      continue;
    }
    std::size_t name_end = name_at;
    while (name_end < html.size() && is_name_char(html[name_end])) ++name_end;
    const std::string_view name = html.substr(name_at, name_end - name_at);
    // The tag's end: its '>' outside quoted attribute values.
    std::size_t gt = name_end;
    for (char quote = 0; gt < html.size() && (quote != 0 || html[gt] != '>'); ++gt)
      if (quote != 0 ? html[gt] == quote : html[gt] == '"' || html[gt] == '\'')
        quote = quote != 0 ? 0 : html[gt];
    const std::size_t tag_end = std::min(gt + 1, html.size());
    if (closing) {
      for (std::size_t i = open.size(); i-- > 0;)
        if (iequals(open[i], name)) {
          open.resize(i);
          break;
        }
      at = tag_end;
      continue;
    }
    const bool empty = listed(kVoidElements, name) || (gt > name_end && html[gt - 1] == '/');
    if (listed(kRawTextElements, name) && !empty) {
      // Markup inside a script or a style is text to the parser.
      std::size_t end = tag_end;
      while ((end = html.find("</", end)) != std::string_view::npos && !iequals(html.substr(end + 2, name.size()), name))
        end += 2;
      at = end == std::string_view::npos ? html.size() : end;
      continue;
    }
    if (!empty) end_left_out(open, name);
    if (!empty && open.size() >= kMaxFlatDepth) {
      out.append(html, copied, lt - copied);
      if (listed(kBlockElements, name)) out += "<br>";
      at = copied = tag_end;
      if (listed(kHiddenElements, name)) {
        // Its content is not shown: left out with it, to its end tag (nested ones counted).
        std::size_t end = tag_end;
        for (int inner = 0; (end = html.find('<', end)) != std::string_view::npos; ++end) {
          const bool ends = html.substr(end + 1, 1) == "/";
          const std::string_view rest = html.substr(end + (ends ? 2 : 1), name.size());
          const std::size_t after = end + (ends ? 2 : 1) + name.size();
          if (!iequals(rest, name) || (after < html.size() && is_name_char(html[after]))) continue;
          if (!ends) {
            ++inner;
          } else if (inner-- == 0) {
            break;
          }
        }
        const std::size_t close = end == std::string_view::npos ? html.size() : html.find('>', end);
        at = copied = close == std::string_view::npos ? html.size() : close + 1;
      }
      continue;
    }
    if (!empty) open.push_back(name);
    at = tag_end;
  }
  return out.append(html, copied);
}

HtmlReader& reader(void* user) { return *static_cast<HtmlReader*>(user); }
std::string_view name_of(const xmlChar* name) { return reinterpret_cast<const char*>(name); }

void on_start(void* user, const xmlChar* name, const xmlChar**) {
  HtmlReader& r = reader(user);
  if (++r.depth > kMaxHtmlDepth && !r.stopped) {
    r.too_deep = true;
    r.stop();
  }
  if (listed(kHiddenElements, name_of(name))) ++r.hidden;
  if (r.hidden > 0 || !listed(kBlockElements, name_of(name))) return;
  r.end_line();
  if (iequals(name_of(name), "pre")) ++r.pre;
}

void on_end(void* user, const xmlChar* name) {
  HtmlReader& r = reader(user);
  r.depth -= std::min<std::size_t>(r.depth, 1);
  if (listed(kHiddenElements, name_of(name))) {
    r.hidden = std::max(r.hidden - 1, 0);
    return;
  }
  if (r.hidden > 0 || !listed(kBlockElements, name_of(name))) return;
  r.end_line();
  if (iequals(name_of(name), "pre")) r.pre = std::max(r.pre - 1, 0);
}

// Text with the C1 controls U+0080-U+009F read as the windows-1252 characters of those
// bytes, as HTML reads the references &#128;-&#159; ("&#150;" is "–"); the five bytes
// windows-1252 leaves undefined stay as they are.
std::string c1_as_windows_1252(std::string_view text) {
  std::string out;
  std::size_t copied = 0;  // how much of `text` is in `out`
  for (std::size_t c1 = text.find('\xC2'); c1 != std::string_view::npos && c1 + 1 < text.size();
       c1 = text.find('\xC2', c1 + 1)) {
    const auto low = static_cast<unsigned char>(text[c1 + 1]);
    if (low < 0x80 || low > 0x9F) continue;
    const std::optional<std::string> mapped = decode_charset(std::string(1, static_cast<char>(low)), "WINDOWS-1252");
    if (!mapped || *mapped == "\uFFFD") continue;
    out.append(text, copied, c1 - copied);
    out += *mapped;
    copied = c1 + 2;
  }
  return out.append(text.substr(copied));
}

void on_text(void* user, const xmlChar* text, int size) {
  HtmlReader& r = reader(user);
  if (r.hidden > 0) return;
  const std::string_view t(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
  if (t.find('\xC2') == std::string_view::npos)
    r.text(t);
  else
    r.text(c1_as_windows_1252(t));
}

void quiet(void*, const char*, ...) {}
void quiet_structured(void*, xmlErrorPtr) {}

}  // namespace

namespace {

std::string decode_html(std::string_view bytes, std::string_view charset) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_charset(bytes.substr(2), "UTF-16LE", 2).value_or(std::string());
  if (bytes.starts_with("\xFE\xFF")) return decode_charset(bytes.substr(2), "UTF-16BE", 2).value_or(std::string());
  const std::string meta = charset.empty() ? meta_charset(bytes) : std::string();
  if (auto decoded = decode_charset(bytes, charset.empty() ? std::string_view(meta) : charset)) return *decoded;
  return utf8_lossy(bytes);
}

}  // namespace

std::string html_utf8(std::string_view bytes, std::string_view charset) {
  std::string text = decode_html(bytes, charset);
  // A form feed is white space to HTML, which libxml2 would drop as a character XML lacks.
  std::replace(text.begin(), text.end(), '\f', ' ');
  return text;
}

std::expected<void, std::string> html_text_lines(std::string_view html_in,
                                                 const std::function<bool(std::string)>& line) {
  const auto lib = bound_library<Xml2Library>();
  if (!lib) return std::unexpected(lib.error());
  const Xml2Library& xml = **lib;
  static const bool initialised = (xml.xmlInitParser(), true);
  (void)initialised;
  htmlSAXHandler sax{};
  sax.startElement = on_start;
  sax.endElement = on_end;
  sax.characters = on_text;
  sax.ignorableWhitespace = on_text;
  sax.cdataBlock = on_text;
  sax.warning = quiet;
  sax.error = quiet;
  sax.fatalError = quiet;
  sax.serror = quiet_structured;
  sax.initialized = XML_SAX2_MAGIC;
  HtmlReader r(line, xml);
  r.ctxt = xml.htmlCreatePushParserCtxt(&sax, &r, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
  if (!r.ctxt) return std::unexpected("out of memory");
  // The text is UTF-8 already: a <meta> must not switch the parser's decoding.
  xml.htmlCtxtUseOptions(r.ctxt, HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC);
  const std::string flat = flattened_html(html_in);
  const std::string_view html = flat;
  constexpr std::size_t kPiece = 1 << 16;
  for (std::size_t at = 0; at < html.size() && !r.stopped; at += kPiece) {
    const std::string_view piece = html.substr(at, kPiece);
    xml.htmlParseChunk(r.ctxt, piece.data(), static_cast<int>(piece.size()), 0);
  }
  if (!r.stopped) xml.htmlParseChunk(r.ctxt, nullptr, 0, 1);
  // The parser halts itself only on a fault it cannot read past (memory, a limit).
  std::string fault;
  if (!r.stopped && r.ctxt->disableSAX != 0) {
    const xmlError* e = xml.xmlCtxtGetLastError(r.ctxt);
    fault = e && e->message ? std::string(trim(e->message)) : "the parser stopped";
  }
  xml.htmlFreeParserCtxt(r.ctxt);
  if (r.too_deep) return std::unexpected(fmt::format("the HTML nests deeper than {} elements", kMaxHtmlDepth));
  if (!fault.empty()) return std::unexpected(fmt::format("the HTML cannot be read: {}", fault));
  if (!r.stopped) r.end_line();
  return {};
}

// ---- MIME ----------------------------------------------------------------------------

namespace {

struct MimeHeaders {
  std::string content_type;  // "text/html; charset=..." as written, lower-cased
  std::string raw_type;      // as written
  std::string encoding;      // the transfer encoding, lower-cased
};

// Reads the header block at the start of `s` (up to its empty line, continuation lines
// joined) and returns where the body starts.
std::size_t read_headers(std::string_view s, MimeHeaders& out) {
  std::string* last = nullptr;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t eol = s.find('\n', pos);
    if (eol == std::string_view::npos) eol = s.size();
    std::string_view line = s.substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = std::min(eol + 1, s.size());
    if (line.empty()) break;
    if (is_space(line.front())) {
      if (last) *last += line;
      continue;
    }
    last = nullptr;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
    if (iequals(name, "Content-Type"))
      last = &out.raw_type;
    else if (iequals(name, "Content-Transfer-Encoding"))
      last = &out.encoding;
    if (last) *last = value;
  }
  for (char& c : out.encoding) c = ascii_lower(c);
  out.content_type = out.raw_type;
  for (char& c : out.content_type) c = ascii_lower(c);
  return pos;
}

// The value of a parameter ("boundary", "charset") of a header value, unquoted.
std::string header_parameter(std::string_view raw, std::string_view name) {
  for (std::size_t at = ifind(raw, name, 0); at != std::string_view::npos; at = ifind(raw, name, at + 1)) {
    std::size_t pos = at + name.size();
    while (pos < raw.size() && is_space(raw[pos])) ++pos;
    if (at > 0 && raw[at - 1] != ';' && !is_space(raw[at - 1])) continue;
    if (pos >= raw.size() || raw[pos] != '=') continue;
    ++pos;
    while (pos < raw.size() && is_space(raw[pos])) ++pos;
    if (pos < raw.size() && raw[pos] == '"') {
      const std::size_t end = raw.find('"', pos + 1);
      return std::string(raw.substr(pos + 1, end == std::string_view::npos ? std::string_view::npos : end - pos - 1));
    }
    std::size_t end = pos;
    while (end < raw.size() && raw[end] != ';' && !is_space(raw[end])) ++end;
    return std::string(raw.substr(pos, end - pos));
  }
  return {};
}

int hex_value(char c) {
  c = ascii_lower(c);
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string quoted_printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '=') {
      out += s[i];
    } else if (i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else if (i + 1 < s.size() && (s[i + 1] == '\n' || s[i + 1] == '\r')) {  // soft line break
      i += s[i + 1] == '\r' && i + 2 < s.size() && s[i + 2] == '\n' ? 2 : 1;
    } else {
      out += '=';
    }
  }
  return out;
}

std::string base64(std::string_view s) {
  std::string out;
  out.reserve(s.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : s) {
    int v = c >= 'A' && c <= 'Z' ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+' ? 62
            : c == '/' ? 63
                       : -1;
    if (c == '=') break;
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count >= 2) out += static_cast<char>(bits >> (6 * count - 8));
  if (count == 3) out += static_cast<char>(bits >> 2);
  return out;
}

constexpr int kMaxMimeNesting = 8;

std::optional<MimeHtml> html_part(std::string_view entity, int depth) {
  MimeHeaders h;
  const std::string_view body = entity.substr(read_headers(entity, h));
  if (h.content_type.starts_with("text/html")) {
    std::string bytes = h.encoding == "base64"             ? base64(body)
                        : h.encoding == "quoted-printable" ? quoted_printable(body)
                                                           : std::string(body);
    return MimeHtml{std::move(bytes), header_parameter(h.raw_type, "charset")};
  }
  if (!h.content_type.starts_with("multipart/") || depth >= kMaxMimeNesting) return std::nullopt;
  const std::string boundary = header_parameter(h.raw_type, "boundary");
  if (boundary.empty()) return std::nullopt;
  const std::string delimiter = "--" + boundary;
  // Parts lie between delimiter lines; the first starts after the first delimiter.
  std::size_t at = body.find(delimiter);
  while (at != std::string_view::npos) {
    std::size_t start = body.find('\n', at);
    if (start == std::string_view::npos || body.substr(at + delimiter.size(), 2) == "--") break;
    ++start;
    const std::size_t next = body.find(delimiter, start);
    std::string_view part = body.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    if (auto html = html_part(part, depth + 1)) return html;
    at = next;
  }
  return std::nullopt;
}

}  // namespace

bool looks_like_mime(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  bytes = bytes.substr(std::min(bytes.find_first_not_of(" \t\r\n"), bytes.size()));
  for (std::string_view header : {"MIME-Version:", "Content-Type:", "From:", "Subject:", "Date:", "Message-ID:"})
    if (istarts_with(bytes, header)) return true;
  return false;
}

std::optional<MimeHtml> mime_html_part(std::string_view mime) {
  mime = mime.substr(std::min(mime.find_first_not_of(" \t\r\n"), mime.size()));
  return html_part(mime, 0);
}

}  // namespace velmar
