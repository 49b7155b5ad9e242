#include "core/convert/html_text.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <utility>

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

// ---- HTML ----------------------------------------------------------------------------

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

constexpr std::pair<std::string_view, char32_t> kEntities[] = {
    {"amp", U'&'},      {"lt", U'<'},       {"gt", U'>'},      {"quot", U'"'},      {"apos", U'\''},
    {"nbsp", 0xA0},     {"shy", 0xAD},      {"copy", 0xA9},    {"reg", 0xAE},       {"trade", 0x2122},
    {"laquo", 0xAB},    {"raquo", 0xBB},    {"ndash", 0x2013}, {"mdash", 0x2014},   {"hellip", 0x2026},
    {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"ldquo", 0x201C}, {"rdquo", 0x201D},   {"bdquo", 0x201E},
    {"bull", 0x2022},   {"middot", 0xB7},   {"deg", 0xB0},     {"euro", 0x20AC},    {"sect", 0xA7},
    {"para", 0xB6},     {"times", 0xD7},    {"divide", 0xF7},  {"ensp", 0x2002},    {"emsp", 0x2003},
    {"thinsp", 0x2009}, {"zwnj", 0x200C},   {"zwj", 0x200D},   {"lrm", 0x200E},     {"rlm", 0x200F},
};

// Decodes the character reference at `s[pos]` ('&') into `out` and returns the position
// after it; a '&' that opens none is taken as it is.
std::size_t character_reference(std::string_view s, std::size_t pos, std::string& out) {
  std::size_t end = pos + 1;
  if (end < s.size() && s[end] == '#') {
    const bool hex = end + 1 < s.size() && (s[end + 1] == 'x' || s[end + 1] == 'X');
    std::size_t digits = end + (hex ? 2 : 1), at = digits;
    std::uint32_t value = 0;
    for (; at < s.size() && at - digits < 8; ++at) {
      const char c = ascii_lower(s[at]);
      const int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) break;
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    if (at == digits) {
      out += '&';
      return pos + 1;
    }
    append_utf8(out, value == 0 || value > 0x10FFFF ? char32_t{0xFFFD} : static_cast<char32_t>(value));
    return at < s.size() && s[at] == ';' ? at + 1 : at;
  }
  while (end < s.size() && end - pos <= 8 && ((s[end] >= 'a' && s[end] <= 'z') || (s[end] >= 'A' && s[end] <= 'Z')))
    ++end;
  const std::string_view name = s.substr(pos + 1, end - pos - 1);
  for (const auto& [entity, c] : kEntities) {
    if (name != entity) continue;
    append_utf8(out, c);
    return end < s.size() && s[end] == ';' ? end + 1 : end;
  }
  out += '&';
  return pos + 1;
}

// Collects lines: text is added word by word with single spaces, and a block boundary
// ends the line when it holds anything.
struct LineCollector {
  std::vector<std::string> lines;
  std::string line;
  bool space = false;  // white space seen since the last text

  void text(std::string_view t) {
    if (t.empty()) return;
    if (space && !line.empty()) line += ' ';
    space = false;
    line += t;
  }
  void end_line() {
    if (!line.empty()) lines.push_back(is_valid_utf8(line) ? std::move(line) : utf8_lossy(line));
    line.clear();
    space = false;
  }
};

}  // namespace

std::vector<std::string> html_text_lines(std::string_view html) {
  LineCollector out;
  std::size_t pre = 0;  // open pre elements
  std::string word;
  for (std::size_t i = 0; i < html.size();) {
    const char c = html[i];
    if (c == '<' && html.substr(i, 4) == "<!--") {
      const std::size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    const bool closing = c == '<' && i + 1 < html.size() && html[i + 1] == '/';
    const std::size_t name_at = i + (closing ? 2 : 1);
    const bool tag = c == '<' && name_at < html.size() &&
                     (std::isalpha(static_cast<unsigned char>(html[name_at])) || html[name_at] == '!' ||
                      html[name_at] == '?');
    if (tag) {
      out.text(word);
      word.clear();
      std::size_t end = name_at;
      while (end < html.size() && !is_space(html[end]) && html[end] != '>' && html[end] != '/') ++end;
      const std::string_view name = html.substr(name_at, end - name_at);
      // The tag ends at the first '>' outside a quoted attribute value.
      for (char quote = 0; end < html.size() && (quote || html[end] != '>'); ++end)
        if (html[end] == '"' || html[end] == '\'') quote = quote == html[end] ? 0 : quote ? quote : html[end];
      i = std::min(end + 1, html.size());
      if (listed(kBlockElements, name)) {
        out.end_line();
        if (iequals(name, "pre")) pre = closing ? pre - std::min<std::size_t>(pre, 1) : pre + 1;
      } else if (!closing && listed(kHiddenElements, name)) {
        const std::size_t close = ifind(html, std::string("</") + std::string(name), i);
        i = close == std::string_view::npos ? html.size() : close;
      }
      continue;
    }
    if (is_space(c)) {
      out.text(word);
      word.clear();
      if (pre > 0 && c == '\n') {
        out.end_line();
      } else if (pre > 0) {
        out.line += c;
      } else {
        out.space = true;
      }
      ++i;
      continue;
    }
    if (c == '&') {
      i = character_reference(html, i, word);
      continue;
    }
    word += c;
    ++i;
  }
  out.text(word);
  out.end_line();
  return std::move(out.lines);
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

// `bytes` in `charset` as UTF-8; as they are when the charset is UTF-8, unknown or wrong.
std::string to_utf8(std::string bytes, const std::string& charset) {
  if (charset.empty() || iequals(charset, "utf-8") || iequals(charset, "us-ascii")) return bytes;
  const iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return bytes;
  std::string out;
  char buf[1 << 16];
  char* in = bytes.data();
  std::size_t in_left = bytes.size();
  bool failed = false;
  while (in_left > 0 && !failed) {
    char* to = buf;
    std::size_t room = sizeof buf;
    failed = ::iconv(cd, &in, &in_left, &to, &room) == static_cast<std::size_t>(-1) && errno != E2BIG;
    out.append(buf, sizeof buf - room);
  }
  ::iconv_close(cd);
  return failed ? bytes : out;
}

constexpr int kMaxMimeNesting = 8;

std::optional<std::string> html_part(std::string_view entity, int depth) {
  MimeHeaders h;
  const std::string_view body = entity.substr(read_headers(entity, h));
  if (h.content_type.starts_with("text/html")) {
    std::string bytes = h.encoding == "base64"             ? base64(body)
                        : h.encoding == "quoted-printable" ? quoted_printable(body)
                                                           : std::string(body);
    return to_utf8(std::move(bytes), header_parameter(h.raw_type, "charset"));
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

std::optional<std::string> mime_html_part(std::string_view mime) {
  mime = mime.substr(std::min(mime.find_first_not_of(" \t\r\n"), mime.size()));
  return html_part(mime, 0);
}

}  // namespace velmar
