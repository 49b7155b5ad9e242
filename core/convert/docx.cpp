#include "core/convert/docx.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/convert/compound_file.hpp"
#include "core/convert/docx_numbering.hpp"
#include "core/convert/html_text.hpp"
#include "core/convert/symbol_fonts.hpp"
#include "core/util/bidi.hpp"
#include "core/util/fd.hpp"
#include "core/util/fs.hpp"
#include "core/util/utf8.hpp"
#include "core/util/zip_library.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kWordStrictNs = "http://purl.oclc.org/ooxml/wordprocessingml/main";
constexpr const char* kCompatibilityNs = "http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr const char* kRelationshipsNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kRelationshipsStrictNs = "http://purl.oclc.org/ooxml/officeDocument/relationships";
constexpr const char* kMathNs = "http://schemas.openxmlformats.org/officeDocument/2006/math";
constexpr const char* kMathStrictNs = "http://purl.oclc.org/ooxml/officeDocument/math";

// ---- writing -------------------------------------------------------------------------

constexpr std::string_view kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
    R"(<Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/>)"
    R"(</Types>)";

constexpr std::string_view kPackageRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";

constexpr std::string_view kDocumentRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings" Target="settings.xml"/>)"
    R"(</Relationships>)";

constexpr std::string_view kStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:docDefaults><w:rPrDefault><w:rPr>)"
    R"(<w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:eastAsia="Calibri" w:cs="Calibri"/>)"
    R"(<w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr></w:rPrDefault>)"
    R"(<w:pPrDefault><w:pPr><w:spacing w:after="0" w:line="240" w:lineRule="auto"/></w:pPr></w:pPrDefault>)"
    R"(</w:docDefaults>)"
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>)"
    R"(</w:styles>)";

constexpr std::string_view kSettings =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:settings xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:defaultTabStop w:val="720"/><w:characterSpacingControl w:val="doNotCompress"/>)"
    R"(</w:settings>)";

// A4 with 2.54 cm margins, in twentieths of a point.
constexpr std::string_view kSectionXml =
    R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/>)"
    R"(<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/>)"
    R"(</w:sectPr>)";

bool xml_forbidden(char32_t c) { return (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) || c == 0xFFFE || c == 0xFFFF; }

// Valid UTF-8 without the characters XML 1.0 forbids.
std::string xml_text(std::string_view valid) {
  std::string out;
  out.reserve(valid.size());
  for (std::size_t pos = 0; pos < valid.size();) {
    const std::size_t start = pos;
    if (!xml_forbidden(next_char(valid, pos))) out.append(valid, start, pos - start);
  }
  return out;
}

// Appends the XML text of `s` with &, < and > escaped.
void append_escaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

// The lines of one text: pieces between form feeds, each cut at line feeds (a carriage
// return before a line feed dropped, no line after a final line feed, none for an
// empty piece).
template <class Fn>
void for_each_line(std::string_view text, Fn fn) {
  for (std::size_t begin = 0; begin <= text.size();) {
    std::size_t end = text.find('\f', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(begin, end - begin);
    begin = end + 1;
    while (!piece.empty()) {
      const std::size_t nl = piece.find('\n');
      std::string_view line = piece.substr(0, nl);
      if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      fn(line);
      piece = nl == std::string_view::npos ? std::string_view() : piece.substr(nl + 1);
    }
  }
}

// A paragraph of one line: right to left (w:bidi) in that direction, each run of
// right-to-left text marked w:rtl, so a word processor lays it out as written.
void append_paragraph(std::string& xml, std::string_view line, StrongDirection direction) {
  const BidiParagraph bidi = bidi_paragraph(line, direction);
  xml += bidi.right_to_left ? "<w:p><w:pPr><w:bidi/></w:pPr>" : "<w:p>";
  if (bidi.runs.empty()) xml += R"(<w:r><w:t xml:space="preserve"></w:t></w:r>)";
  for (const BidiRun& run : bidi.runs) {
    xml += run.right_to_left ? R"(<w:r><w:rPr><w:rtl/></w:rPr><w:t xml:space="preserve">)"
                             : R"(<w:r><w:t xml:space="preserve">)";
    append_escaped(xml, line.substr(run.begin, run.end - run.begin));
    xml += "</w:t></w:r>";
  }
  xml += "</w:p>";
}

std::string document_xml(const std::vector<std::string>& texts) {
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                    "\n"
                    R"(<w:document xmlns:w=")";
  xml += kWordNs;
  xml += R"("><w:body>)";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) xml += R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)";
    const std::string valid = is_valid_utf8(texts[i]) ? texts[i] : utf8_lossy(texts[i]);
    // Each page's lines in the direction of their first strong character, or of their
    // neighbours' (paragraph_directions): a table's row of years stands with its rows.
    std::vector<std::string> lines;
    for_each_line(valid, [&](std::string_view line) { lines.push_back(xml_text(line)); });
    const std::vector<std::string_view> views(lines.begin(), lines.end());
    const std::vector<StrongDirection> directions = paragraph_directions(views);
    for (std::size_t l = 0; l < lines.size(); ++l) append_paragraph(xml, lines[l], directions[l]);
  }
  xml += kSectionXml;
  xml += "</w:body></w:document>";
  return xml;
}

std::string zip_message(const ZipLibrary& zip, zip_error_t* err) {
  std::string s = zip.zip_error_strerror(err);
  zip.zip_error_fini(err);
  return s;
}

// ---- reading -------------------------------------------------------------------------

// pugixml allocates through these; while a budget is set on the thread, allocations
// beyond it fail (the parse then reports out of memory).
thread_local std::size_t* t_xml_budget = nullptr;

void* budget_allocate(std::size_t n) {
  if (t_xml_budget) {
    if (n > *t_xml_budget) return nullptr;
    *t_xml_budget -= n;
  }
  return std::malloc(n);
}

struct XmlBudget {
  explicit XmlBudget(std::size_t& left) {
    static std::once_flag once;
    std::call_once(once, [] { pugi::set_memory_management_functions(budget_allocate, std::free); });
    t_xml_budget = &left;
  }
  ~XmlBudget() { t_xml_budget = nullptr; }
};

// Parses `data` in place, its allocations taken from `budget`; the error is a reason
// for the message.
std::optional<std::string> parse_xml(std::string& data, pugi::xml_document& doc, std::size_t& budget) {
  pugi::xml_parse_result res;
  {
    XmlBudget taken(budget);
    res = doc.load_buffer_inplace(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
                                  pugi::encoding_utf8);
  }
  if (res.status == pugi::status_out_of_memory) return "XML part needs too much memory";
  if (!res) return fmt::format("invalid XML: {} at offset {}", res.description(), res.offset);
  // Nesting, without recursion.
  std::size_t depth = 1;
  for (pugi::xml_node cur = doc.first_child(); cur;) {
    if (depth > kMaxDocxXmlDepth) return fmt::format("XML nested deeper than {} levels", kMaxDocxXmlDepth);
    if (pugi::xml_node child = cur.first_child()) {
      cur = child;
      ++depth;
      continue;
    }
    while (!cur.next_sibling()) {
      cur = cur.parent();
      if (--depth == 0) return std::nullopt;
    }
    cur = cur.next_sibling();
  }
  return std::nullopt;
}

struct Archive {
  const ZipLibrary& zip;
  zip_t* za = nullptr;
  ~Archive() {
    if (za) zip.zip_discard(za);
  }
};

struct ZipFile {
  const ZipLibrary& zip;
  zip_file_t* zf = nullptr;
  ~ZipFile() {
    if (zf) zip.zip_fclose(zf);
  }
};

// The bytes of a part (nullopt when the package has none of that name); the error is a
// reason for the message.
std::expected<std::optional<std::string>, std::string> read_part(const ZipLibrary& zip, zip_t* za,
                                                                 const std::string& name) {
  const zip_int64_t index = zip.zip_name_locate(za, name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::optional<std::string>{};
  zip_stat_t st;
  zip.zip_stat_init(&st);
  if (zip.zip_stat_index(za, static_cast<zip_uint64_t>(index), 0, &st) != 0) return std::unexpected(zip.zip_strerror(za));
  const std::string too_large = fmt::format("{} is larger than {} MiB", name, kMaxDocxPartBytes >> 20);
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxDocxPartBytes) return std::unexpected(too_large);
  ZipFile file{zip, zip.zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0)};
  if (!file.zf) return std::unexpected(fmt::format("{}: {}", name, zip.zip_strerror(za)));
  std::string data;
  if (st.valid & ZIP_STAT_SIZE) data.reserve(static_cast<std::size_t>(st.size));
  char buf[1 << 16];
  for (;;) {
    const zip_int64_t n = zip.zip_fread(file.zf, buf, sizeof buf);
    if (n < 0) return std::unexpected(fmt::format("{}: {}", name, zip.zip_file_strerror(file.zf)));
    if (n == 0) break;
    if (data.size() + static_cast<std::size_t>(n) > kMaxDocxPartBytes) return std::unexpected(too_large);
    data.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(data));
}

std::string qualified(std::string_view prefix, std::string_view local) {
  return prefix.empty() ? std::string(local) : fmt::format("{}:{}", prefix, local);
}

bool named(pugi::xml_node node, const std::string& name) { return std::strcmp(node.name(), name.c_str()) == 0; }

struct Relationship {
  std::string_view id, type, target;
};

// The internal relationships of a relationships part, in order; none when the package
// has no such part. They point into `doc`, parsed from `bytes` within `budget`.
std::expected<std::vector<Relationship>, std::string> relationships(const ZipLibrary& zip, zip_t* za,
                                                                    const std::string& name, pugi::xml_document& doc,
                                                                    std::string& bytes, std::size_t& budget) {
  auto rels = read_part(zip, za, name);
  if (!rels) return std::unexpected(rels.error());
  if (!*rels) return std::vector<Relationship>{};
  bytes = std::move(**rels);
  if (auto err = parse_xml(bytes, doc, budget)) return std::unexpected(fmt::format("{}: {}", name, *err));
  std::vector<Relationship> out;
  for (pugi::xml_node rel : doc.document_element().children())
    if (std::string_view(rel.attribute("TargetMode").value()) != "External")
      out.push_back({rel.attribute("Id").value(), rel.attribute("Type").value(), rel.attribute("Target").value()});
  return out;
}

// The main document part named by the package relationships, else word/document.xml.
std::expected<std::string, std::string> main_part_name(const ZipLibrary& zip, zip_t* za) {
  pugi::xml_document doc;
  std::string bytes;
  std::size_t budget = kMaxDocxXmlMemory;
  auto rels = relationships(zip, za, "_rels/.rels", doc, bytes, budget);
  if (!rels) return std::unexpected(rels.error());
  for (const auto& [id, type, target] : *rels) {
    const std::string_view name = target.substr(std::min(target.find_first_not_of('/'), target.size()));
    if (type.ends_with("/officeDocument") && !name.empty()) return std::string(name);
  }
  return "word/document.xml";
}

// The part a relationship of a part in `folder` ("word/") points at: an absolute target
// from the package root, a relative one from the folder, "." and ".." segments resolved.
std::string related_part_name(std::string_view folder, std::string_view target) {
  std::vector<std::string_view> segments;
  const std::string joined = target.starts_with('/') ? std::string(target) : fmt::format("{}{}", folder, target);
  for (std::size_t begin = 0; begin <= joined.size();) {
    std::size_t end = joined.find('/', begin);
    if (end == std::string::npos) end = joined.size();
    const std::string_view segment = std::string_view(joined).substr(begin, end - begin);
    begin = end + 1;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
  }
  std::string name;
  for (std::string_view segment : segments) (name += name.empty() ? "" : "/") += segment;
  return name;
}

// The relationships of the main part, parsed within `budget`.
struct MainRelationships {
  std::string folder;  // the main part's folder, "word/"
  pugi::xml_document doc;
  std::string bytes;
  std::vector<Relationship> list;

  // The parts of relationships whose type ends with one of `type_suffixes`, in that order.
  std::vector<std::string> parts(std::initializer_list<std::string_view> type_suffixes) const {
    std::vector<std::string> names;
    for (std::string_view kind : type_suffixes)
      for (const auto& [id, type, target] : list)
        if (type.ends_with(kind) && !target.empty()) names.push_back(related_part_name(folder, target));
    return names;
  }
  // The part of the relationship `id` of the given type, or none.
  std::optional<std::string> part(std::string_view id, std::string_view type_suffix) const {
    for (const auto& rel : list)
      if (rel.id == id && rel.type.ends_with(type_suffix) && !rel.target.empty())
        return related_part_name(folder, rel.target);
    return std::nullopt;
  }
};

std::expected<void, std::string> read_main_relationships(const ZipLibrary& zip, zip_t* za, const std::string& main,
                                                         std::size_t& budget, MainRelationships& out) {
  const std::size_t slash = main.rfind('/');
  out.folder = slash == std::string::npos ? "" : main.substr(0, slash + 1);
  auto rels = relationships(zip, za, out.folder + "_rels/" + main.substr(out.folder.size()) + ".rels", out.doc,
                            out.bytes, budget);
  if (!rels) return std::unexpected(rels.error());
  out.list = std::move(*rels);
  return {};
}

// The prefix the root element binds to one of `namespaces` (`fallback` when it binds none;
// empty for the default namespace).
std::string bound_prefix(pugi::xml_node root, std::initializer_list<std::string_view> namespaces,
                         std::string_view fallback) {
  for (pugi::xml_attribute a : root.attributes()) {
    const std::string_view name = a.name(), value = a.value();
    if (std::find(namespaces.begin(), namespaces.end(), value) == namespaces.end()) continue;
    if (name == "xmlns") return {};
    if (name.starts_with("xmlns:")) return std::string(name.substr(6));
  }
  return std::string(fallback);
}

// A read-only descriptor of a regular file, opened without blocking so that a FIFO
// cannot stall the open.
Result<UniqueFd> open_regular(const fs::path& input) {
  UniqueFd fd(::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return fail(CoreError::io_errno(input));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(CoreError::io_errno(input));
  if (S_ISDIR(st.st_mode)) return fail(CoreError::io(input, std::make_error_code(std::errc::is_a_directory)));
  if (!S_ISREG(st.st_mode)) return fail(not_a_regular_file(input));
  return fd;
}

// The ZIP archive on `fd`, which it takes over (closed on failure too); the error is a
// reason for the message.
std::expected<zip_t*, std::string> open_zip(const ZipLibrary& zip, int fd) {
  FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    std::string reason = std::strerror(errno);
    ::close(fd);
    return std::unexpected(std::move(reason));
  }
  zip_error_t err;
  zip.zip_error_init(&err);
  zip_source_t* source = zip.zip_source_filep_create(file, 0, -1, &err);
  if (!source) {
    std::fclose(file);
    return std::unexpected(zip_message(zip, &err));
  }
  zip_t* za = zip.zip_open_from_source(source, ZIP_RDONLY, &err);
  if (!za) {
    zip.zip_source_free(source);
    return std::unexpected(zip_message(zip, &err));
  }
  return za;
}

}  // namespace

Result<std::string> docx_package(const std::vector<std::string>& texts) {
  const std::string document = document_xml(texts);
  const std::pair<std::string, std::string_view> parts[] = {
      {"[Content_Types].xml", kContentTypes}, {"_rels/.rels", kPackageRels},
      {"word/document.xml", document},        {"word/_rels/document.xml.rels", kDocumentRels},
      {"word/styles.xml", kStyles},           {"word/settings.xml", kSettings},
  };
  return zip_archive(parts);
}

Result<std::string> zip_archive(std::span<const std::pair<std::string, std::string_view>> parts) {
  const auto lib = bound_library<ZipLibrary>();
  if (!lib) return fail(CoreError::conversion(lib.error()));
  const ZipLibrary& zip = **lib;
  zip_error_t err;
  zip.zip_error_init(&err);
  zip_source_t* buffer = zip.zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!buffer) return fail(CoreError::conversion(zip_message(zip, &err)));
  zip.zip_source_keep(buffer);
  struct SourceRef {
    const ZipLibrary& zip;
    zip_source_t* s;
    ~SourceRef() { zip.zip_source_free(s); }
  } buffer_ref{zip, buffer};
  zip_t* za = zip.zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
  if (!za) return fail(CoreError::conversion(zip_message(zip, &err)));
  for (const auto& [name, bytes] : parts) {
    zip_source_t* s = zip.zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    if (!s || zip.zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
      if (s) zip.zip_source_free(s);
      std::string msg = zip.zip_strerror(za);
      zip.zip_discard(za);
      return fail(CoreError::conversion(msg));
    }
  }
  if (zip.zip_close(za) != 0) {
    std::string msg = zip.zip_strerror(za);
    zip.zip_discard(za);
    return fail(CoreError::conversion(msg));
  }
  zip_stat_t st;
  zip.zip_stat_init(&st);
  if (zip.zip_source_stat(buffer, &st) != 0 || zip.zip_source_open(buffer) != 0)
    return fail(CoreError::conversion(zip.zip_error_strerror(zip.zip_source_error(buffer))));
  std::string out(static_cast<std::size_t>(st.size), '\0');
  const zip_int64_t n = zip.zip_source_read(buffer, out.data(), out.size());
  zip.zip_source_close(buffer);
  if (n < 0 || static_cast<std::size_t>(n) != out.size())
    return fail(CoreError::conversion(zip.zip_error_strerror(zip.zip_source_error(buffer))));
  return out;
}

DocxNames::DocxNames(pugi::xml_node root) : prefix(bound_prefix(root, {kWordNs, kWordStrictNs}, "w")) {
  const std::string mc = bound_prefix(root, {kCompatibilityNs}, "mc");
  const std::string m = bound_prefix(root, {kMathNs, kMathStrictNs}, "m");
  const std::pair<std::string*, const char*> names[] = {
      {&document, "document"},
      {&p, "p"},
      {&r, "r"},
      {&t, "t"},
      {&tab, "tab"},
      {&br, "br"},
      {&cr, "cr"},
      {&hyperlink, "hyperlink"},
      {&tbl, "tbl"},
      {&tr, "tr"},
      {&tc, "tc"},
      {&body, "body"},
      {&type, "type"},
      {&sdt, "sdt"},
      {&sdt_content, "sdtContent"},
      {&custom_xml, "customXml"},
      {&smart_tag, "smartTag"},
      {&fld_simple, "fldSimple"},
      {&ins, "ins"},
      {&move_to, "moveTo"},
      {&dir, "dir"},
      {&bdo, "bdo"},
      {&ruby, "ruby"},
      {&ruby_base, "rubyBase"},
      {&alt_chunk, "altChunk"},
      {&del, "del"},
      {&move_from, "moveFrom"},
      {&footnote, "footnote"},
      {&endnote, "endnote"},
      {&no_break_hyphen, "noBreakHyphen"},
      {&sym, "sym"},
      {&font, "font"},
      {&char_code, "char"},
      {&footnote_reference, "footnoteReference"},
      {&endnote_reference, "endnoteReference"},
      {&footnote_ref, "footnoteRef"},
      {&endnote_ref, "endnoteRef"},
      {&custom_mark_follows, "customMarkFollows"},
      {&id, "id"},
      {&p_pr, "pPr"},
      {&num_pr, "numPr"},
      {&ilvl, "ilvl"},
      {&num_id, "numId"},
      {&p_style, "pStyle"},
      {&val, "val"},
  };
  for (const auto& [name, local] : names) *name = word(local);
  alternate_content = qualified(mc, "AlternateContent");
  choice = qualified(mc, "Choice");
  fallback = qualified(mc, "Fallback");
  math = qualified(m, "oMath");
  math_para = qualified(m, "oMathPara");
  math_t = qualified(m, "t");
}

std::string DocxNames::word(std::string_view local) const { return qualified(prefix, local); }

namespace {

// The element whose children stand in for `node` when it is a wrapper Word shows the
// content of (a content control through its content, alternate content through its
// first choice), else a null node. The same wrappers hold blocks, rows, cells or runs,
// wherever they sit.
pugi::xml_node shown_content(const DocxNames& w, pugi::xml_node node) {
  if (named(node, w.sdt)) return node.child(w.sdt_content.c_str());
  if (named(node, w.alternate_content)) return node.child(w.choice.c_str());
  for (const std::string* name :
       {&w.custom_xml, &w.smart_tag, &w.fld_simple, &w.hyperlink, &w.ins, &w.move_to, &w.dir, &w.bdo})
    if (named(node, *name)) return node;
  return {};
}

// Calls fn for each child of `parent` that `wanted` accepts, read through shown wrappers.
template <class Pred, class Fn>
void for_each_shown_if(const DocxNames& w, pugi::xml_node parent, Pred&& wanted, Fn&& fn) {
  for (pugi::xml_node c : parent.children()) {
    if (wanted(c))
      fn(c);
    else if (pugi::xml_node inner = shown_content(w, c))
      for_each_shown_if(w, inner, wanted, fn);
  }
}

// Calls fn for each child of `parent` named `name`, read through shown wrappers.
template <class Fn>
void for_each_shown(const DocxNames& w, pugi::xml_node parent, const std::string& name, Fn&& fn) {
  for_each_shown_if(w, parent, [&](pugi::xml_node c) { return named(c, name); }, fn);
}

// Whether a subtree is never shown: a fallback of alternate content, deleted or
// moved-away content.
bool hidden(const DocxNames& w, pugi::xml_node node) {
  return named(node, w.fallback) || named(node, w.del) || named(node, w.move_from);
}

// Calls fn for each node below `top` (not `top` itself) in document order, hidden
// subtrees left out; fn returns whether to go below the node it was given.
template <class Fn>
void for_each_shown_below(const DocxNames& w, pugi::xml_node top, Fn&& fn) {
  for (pugi::xml_node cur = top.first_child(); cur && cur != top;) {
    if (!hidden(w, cur) && fn(cur) && cur.first_child()) {
      cur = cur.first_child();
      continue;
    }
    while (cur != top && !cur.next_sibling()) cur = cur.parent();
    if (cur != top) cur = cur.next_sibling();
  }
}

std::string_view local_name(pugi::xml_node node) {
  const std::string_view name = node.name();
  return name.substr(name.find(':') + 1);
}

// An on/off attribute: on for "1", "true" and "on".
bool attribute_on(pugi::xml_node node, const std::string& name) {
  const std::string_view v = node.attribute(name.c_str()).value();
  return v == "1" || v == "true" || v == "on";
}

// Notes numbered in the order their references are read, footnotes and endnotes each in
// a sequence of their own, endnotes in lower-case roman numerals (as Word numbers them
// unless told otherwise); a reference that a custom mark follows numbers nothing but
// keeps the note's place.
class NoteOrder {
 public:
  // The mark written at a reference: "[n]", the note numbered at its first reference.
  std::string reference(bool endnote, std::string_view id, bool custom_mark) {
    auto [at, added] = place_.try_emplace({endnote, std::string(id)}, place_.size(), 0);
    if (added && !custom_mark) at->second.second = ++last_[endnote ? 1 : 0];
    return mark(endnote, at->second.second);
  }
  // The note's place among the referenced ones and its number (0 for a custom mark);
  // none for a note the document never refers to.
  std::optional<std::pair<std::size_t, std::size_t>> find(bool endnote, std::string_view id) const {
    const auto at = place_.find({endnote, std::string(id)});
    if (at == place_.end()) return std::nullopt;
    return at->second;
  }
  static std::string mark(bool endnote, std::size_t number) {
    if (number == 0) return {};
    return fmt::format("[{}]", endnote ? list_number("lowerRoman", static_cast<std::int64_t>(number))
                                       : std::to_string(number));
  }

 private:
  std::map<std::pair<bool, std::string>, std::pair<std::size_t, std::size_t>> place_;
  std::size_t last_[2] = {0, 0};  // footnotes, endnotes
};

// What the walk writes beyond the characters of the runs: list labels, note references
// and the own mark of the note being read.
struct Marks {
  std::optional<DocxNumbering> numbering;
  NoteOrder notes;
  std::string own_note_mark;
};

// The text of an equation (or of each equation of a display, one per line): its math
// runs' text.
void math_text(const DocxNames& w, pugi::xml_node math, std::string& out) {
  if (named(math, w.math_para)) {
    bool first = true;
    for_each_shown(w, math, w.math, [&](pugi::xml_node m) {
      if (!std::exchange(first, false)) out += '\n';
      math_text(w, m, out);
    });
    return;
  }
  for_each_shown_below(w, math, [&](pugi::xml_node n) {
    if (named(n, w.math_t) || named(n, w.t)) out += n.child_value();
    return true;
  });
}

// A symbol: its font's character in Unicode, else the code itself.
void symbol_text(const DocxNames& w, pugi::xml_node sym, std::string& out) {
  const std::string_view hex = sym.attribute(w.char_code.c_str()).value();
  std::uint32_t code = 0;
  const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), code, 16);
  if (hex.empty() || ec != std::errc() || end != hex.data() + hex.size() || code == 0) return;
  const auto mapped = symbol_font_char(sym.attribute(w.font.c_str()).value(), code);
  append_utf8(out, mapped.value_or(static_cast<char32_t>(code)));
}

void paragraph_text(const DocxNames& w, Marks& marks, pugi::xml_node paragraph, std::string& out);

void run_text(const DocxNames& w, Marks& marks, pugi::xml_node run, std::string& out) {
  for (pugi::xml_node c : run.children()) {
    if (named(c, w.t))
      out += c.text().get();
    else if (named(c, w.tab))
      out += '\t';
    else if (named(c, w.br))
      out += std::string_view(c.attribute(w.type.c_str()).value()) == "page" ? '\f' : '\n';
    else if (named(c, w.cr))
      out += '\n';
    else if (named(c, w.no_break_hyphen))
      out += "\u2011";
    else if (named(c, w.sym))
      symbol_text(w, c, out);
    else if (named(c, w.footnote_reference) || named(c, w.endnote_reference))
      out += marks.notes.reference(named(c, w.endnote_reference), c.attribute(w.id.c_str()).value(),
                                   attribute_on(c, w.custom_mark_follows));
    else if (named(c, w.footnote_ref) || named(c, w.endnote_ref))
      out += marks.own_note_mark;
    else if (named(c, w.ruby))
      paragraph_text(w, marks, c.child(w.ruby_base.c_str()), out);
    else if (named(c, w.alternate_content))
      run_text(w, marks, c.child(w.choice.c_str()), out);
  }
}

// The text of a paragraph's runs and equations, read through hyperlinks and the wrappers
// Word shows.
void paragraph_text(const DocxNames& w, Marks& marks, pugi::xml_node paragraph, std::string& out) {
  for_each_shown_if(
      w, paragraph, [&](pugi::xml_node c) { return named(c, w.r) || named(c, w.math) || named(c, w.math_para); },
      [&](pugi::xml_node c) {
        if (named(c, w.r))
          run_text(w, marks, c, out);
        else
          math_text(w, c, out);
      });
}

// The text boxes a paragraph anchors, in order: in each run its DrawingML boxes, or where
// it has none its VML ones (v:textbox), the copy older readers are given. A box's content
// is a txbxContent of any namespace: Strict documents put it in Word's extension one
// (wne:) or in the drawing one.
std::vector<pugi::xml_node> anchored_text_boxes(const DocxNames& w, pugi::xml_node paragraph) {
  std::vector<pugi::xml_node> boxes;
  for_each_shown_below(w, paragraph, [&](pugi::xml_node run) {
    if (!named(run, w.r)) return true;
    std::vector<pugi::xml_node> drawing, vml;
    for_each_shown_below(w, run, [&](pugi::xml_node n) {
      if (local_name(n) != "txbxContent") return true;
      (local_name(n.parent()) == "textbox" ? vml : drawing).push_back(n);
      return false;  // boxes in a box belong to its own paragraphs
    });
    const auto& chosen = drawing.empty() ? vml : drawing;
    boxes.insert(boxes.end(), chosen.begin(), chosen.end());
    return false;
  });
  return boxes;
}

// The lines of one part's blocks; `chunk` reads an imported chunk of the body in place
// (none: chunks add nothing).
struct BlockWalk {
  const DocxNames& w;
  DocxLines& lines;
  Marks& marks;
  std::function<void(pugi::xml_node)> chunk = nullptr;
  std::string lead = {};  // written before the next paragraph

  // One line per paragraph child (its list label first), each followed by its text
  // boxes; tables and display equations in place.
  void blocks(pugi::xml_node parent) {
    for (pugi::xml_node c : parent.children()) {
      if (lines.over) return;
      if (named(c, w.p)) {
        std::string line = std::exchange(lead, {});
        if (marks.numbering) line += marks.numbering->next_label(w, c);
        paragraph_text(w, marks, c, line);
        add(std::move(line));
        for (pugi::xml_node box : anchored_text_boxes(w, c)) blocks(box);
      } else if (named(c, w.tbl)) {
        table(c);
      } else if (named(c, w.alt_chunk)) {
        if (chunk) chunk(c);
      } else if (named(c, w.math_para) || named(c, w.math)) {
        std::string line;
        math_text(w, c, line);
        add(std::move(line));
      } else if (pugi::xml_node inner = shown_content(w, c)) {
        blocks(inner);
      }
    }
  }

  void table(pugi::xml_node t) {
    for_each_shown(w, t, w.tr, [&](pugi::xml_node row) {
      for_each_shown(w, row, w.tc, [&](pugi::xml_node cell) { blocks(cell); });
    });
  }

  void add(std::string line) { lines.add(is_valid_utf8(line) ? std::move(line) : utf8_lossy(line)); }
};

// A related part and its parse.
struct ParsedPart {
  std::string bytes;
  pugi::xml_document doc;
};

// Reads and parses the part `name` within `budget` (a part the package lacks leaves
// `out` empty); the error is a reason for the message.
std::expected<void, std::string> parse_part(const ZipLibrary& zip, zip_t* za, const std::string& name, ParsedPart& out,
                                            std::size_t& budget) {
  auto bytes = read_part(zip, za, name);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return {};
  out.bytes = std::move(**bytes);
  if (auto e = parse_xml(out.bytes, out.doc, budget)) return std::unexpected(fmt::format("{}: {}", name, *e));
  return {};
}

// Whether a part shows text that is not white space.
bool shows_text(const DocxNames& w, pugi::xml_node root) {
  bool found = false;
  for_each_shown_below(w, root, [&](pugi::xml_node n) {
    if (named(n, w.t)) {
      const std::string_view text = n.child_value();
      found = found || text.find_first_not_of(" \t\r\n") != std::string_view::npos;
    }
    return !found;
  });
  return found;
}

// Adds the lines of an imported chunk to `lines`: HTML, an MHT web archive's HTML, or
// plain text; the error names the chunk of any other kind or one the HTML parser cannot
// read. Its bytes count three times against the budget (they and their decoded copy,
// which UTF-8 can make twice as long), its lines as they are added; the parser holds
// no more than a piece of 64 KiB beyond them.
std::expected<void, std::string> package_lines(const ZipLibrary& zip, zip_t* za, DocxLines& lines, int depth);

// The lines of a chunk that is itself a WordprocessingML package, read in place as the
// main document is (its lists and notes its own).
std::expected<void, std::string> nested_package_lines(const ZipLibrary& zip, std::string_view data, DocxLines& lines,
                                                      int depth) {
  if (depth >= kMaxDocxChunkNesting)
    return std::unexpected(fmt::format("imported documents nest deeper than {} levels", kMaxDocxChunkNesting));
  zip_error_t err;
  zip.zip_error_init(&err);
  zip_source_t* source = zip.zip_source_buffer_create(data.data(), data.size(), 0, &err);
  zip_t* za = source ? zip.zip_open_from_source(source, ZIP_RDONLY, &err) : nullptr;
  if (!za) {
    if (source) zip.zip_source_free(source);
    std::string reason = zip_message(zip, &err);
    zip.zip_error_fini(&err);
    return std::unexpected("an imported document that is not a package: " + reason);
  }
  zip.zip_error_fini(&err);
  const Archive archive{zip, za};
  return package_lines(zip, archive.za, lines, depth + 1);
}

std::expected<void, std::string> chunk_lines(const ZipLibrary& zip, zip_t* za, const std::string& name,
                                             DocxLines& lines, int depth) {
  auto bytes = read_part(zip, za, name);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return {};
  if ((*bytes)->size() > lines.budget_left / 3)
    return std::unexpected(fmt::format("{}: the text needs too much memory", name));
  std::string ext = fs::path(name).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view data = **bytes;
  const std::string_view start = data.substr(std::min(data.find_first_not_of(" \t\r\n\xEF\xBB\xBF"), data.size()));
  const auto add = [&](std::string line) {
    lines.add(std::move(line));
    return !lines.over;
  };
  const auto read = [&]() -> std::expected<void, std::string> {
    if (ext == ".mht" || ext == ".mhtml" || looks_like_mime(data)) {
      auto part = mime_html_part(data);
      if (!part) return std::unexpected("an imported web archive without an HTML part");
      return html_text_lines(html_utf8(part->html, part->charset), add);
    }
    if (ext == ".htm" || ext == ".html" || ext == ".xhtml" || start.starts_with('<'))
      return html_text_lines(html_utf8(data), add);
    if (data.starts_with("PK\x03\x04") || ext == ".docx" || ext == ".docm" || ext == ".dotx" || ext == ".dotm")
      return nested_package_lines(zip, data, lines, depth);
    if (ext == ".txt") {
      for_each_line(is_valid_utf8(data) ? std::string(data) : utf8_lossy(data),
                    [&](std::string_view line) { add(std::string(line)); });
      return {};
    }
    return std::unexpected("an imported chunk that is not HTML, plain text or a DOCX cannot be read");
  }();
  if (!read) return std::unexpected(fmt::format("{}: {}", name, read.error()));
  if (lines.over) return std::unexpected(fmt::format("{}: the text needs too much memory", name));
  return {};
}

// Reads the package open in `za` into `lines`, within their budget; `depth` counts the
// packages it is imported into. The error is a reason for the message.
std::expected<void, std::string> package_lines(const ZipLibrary& zip, zip_t* za, DocxLines& lines, int depth) {
  const auto bad = [](std::string reason) { return std::unexpected(std::move(reason)); };
  auto name = main_part_name(zip, za);
  if (!name) return bad(name.error());
  auto part = read_part(zip, za, *name);
  if (!part) return bad(part.error());
  if (!*part) return bad(fmt::format("no document part {}", *name));
  pugi::xml_document doc;
  // The lines count against what the parse left of the budget.
  const std::size_t first_line = lines.lines.size();
  if (auto e = parse_xml(**part, doc, lines.budget_left)) return bad(fmt::format("{}: {}", *name, *e));
  const pugi::xml_node root = doc.document_element();
  const DocxNames w(root);
  if (!named(root, w.document)) return bad("not a WordprocessingML document");
  MainRelationships rels;
  if (auto ok = read_main_relationships(zip, za, *name, lines.budget_left, rels); !ok) return bad(ok.error());
  const std::string rel_id = qualified(bound_prefix(root, {kRelationshipsNs, kRelationshipsStrictNs}, "r"), "id");
  Marks marks;
  // List labels come from the numbering part, with the styles that tie paragraphs to lists.
  if (const auto lists = rels.parts({"/numbering"}); !lists.empty()) {
    ParsedPart numbering, styles;
    const auto styles_names = rels.parts({"/styles"});
    auto ok = parse_part(zip, za, lists.front(), numbering, lines.budget_left);
    if (ok && !styles_names.empty()) ok = parse_part(zip, za, styles_names.front(), styles, lines.budget_left);
    if (!ok) return bad(ok.error());
    if (const pugi::xml_node root_of_lists = numbering.doc.document_element()) {
      marks.numbering = DocxNumbering::read(root_of_lists, styles.doc.document_element(), lines.budget_left);
      if (!marks.numbering) return bad(fmt::format("{}: the lists need too much memory", lists.front()));
    }
  }
  std::optional<std::string> chunk_error;
  BlockWalk body{w, lines, marks, [&](pugi::xml_node chunk) {
                   if (chunk_error) return;
                   const auto chunk_name = rels.part(chunk.attribute(rel_id.c_str()).value(), "/aFChunk");
                   if (!chunk_name) return;
                   if (auto read = chunk_lines(zip, za, *chunk_name, lines, depth); !read)
                     chunk_error = read.error();
                 }};
  body.blocks(root.child(w.body.c_str()));
  if (chunk_error) return bad(*chunk_error);
  // Footnotes and endnotes follow the body: those it refers to in the order of their
  // references, each with its mark, then the others in the parts' order; separators and
  // continuation marks are left out.
  struct Note {
    const DocxNames* names;
    pugi::xml_node node;
    std::size_t place;
    std::size_t number;
  };
  std::list<ParsedPart> note_parts;
  std::list<DocxNames> note_names;
  std::vector<Note> notes;
  for (const std::string& notes_name : rels.parts({"/footnotes", "/endnotes"})) {
    if (lines.over) break;
    ParsedPart& part = note_parts.emplace_back();
    if (auto ok = parse_part(zip, za, notes_name, part, lines.budget_left); !ok) return bad(ok.error());
    const pugi::xml_node notes_root = part.doc.document_element();
    if (!notes_root) continue;
    const DocxNames& nw = note_names.emplace_back(notes_root);
    for (pugi::xml_node note : notes_root.children()) {
      const std::string_view type = note.attribute(nw.type.c_str()).value();
      const bool endnote = named(note, nw.endnote);
      if (!(named(note, nw.footnote) || endnote) || !(type.empty() || type == "normal")) continue;
      const auto place = marks.notes.find(endnote, note.attribute(nw.id.c_str()).value());
      notes.push_back({&nw, note, place ? place->first : SIZE_MAX, place ? place->second : 0});
    }
  }
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.place < b.place; });
  for (const Note& note : notes) {
    const DocxNames& nw = *note.names;
    marks.own_note_mark = NoteOrder::mark(named(note.node, nw.endnote), note.number);
    BlockWalk walk{nw, lines, marks};
    // A note without a mark of its own has its number put before its text.
    bool own_mark = false;
    for_each_shown_below(nw, note.node, [&](pugi::xml_node n) {
      own_mark = own_mark || named(n, nw.footnote_ref) || named(n, nw.endnote_ref);
      return !own_mark;
    });
    if (!own_mark && note.number) walk.lead = marks.own_note_mark + " ";
    walk.blocks(note.node);
  }
  if (lines.over) return bad(fmt::format("{}: the text needs too much memory", *name));
  // Text that sits only where the walk does not go is not read as an empty document.
  const bool read_any = std::any_of(lines.lines.begin() + static_cast<std::ptrdiff_t>(first_line), lines.lines.end(), [](const std::string& l) {
    return l.find_first_not_of(" \t\n\f") != std::string::npos;
  });
  if (!read_any && shows_text(w, root)) return bad(fmt::format("{}: none of its text could be read", *name));
  return {};
}

}  // namespace

void DocxLines::add(std::string line) {
  // The string, its slot in the list (which may grow to twice its length) and its bytes.
  const std::size_t cost = 3 * sizeof(std::string) + line.capacity();
  if (over || cost > budget_left) {
    over = true;
    return;
  }
  budget_left -= cost;
  lines.push_back(std::move(line));
}

Result<std::vector<std::string>> docx_text_lines(const fs::path& input) {
  auto bad = [&](std::string_view reason) {
    return fail(CoreError::conversion(fmt::format("{}: {}", path_display(input), reason)));
  };
  const auto lib = bound_library<ZipLibrary>();
  if (!lib) return bad(lib.error());
  const ZipLibrary& zip = **lib;
  auto fd = open_regular(input);
  if (!fd) return fail(fd.error());
  switch (compound_file_encryption(fd->get())) {
    case CompoundFile::No: break;
    case CompoundFile::Encrypted: return fail(password_protected_error(input));
    case CompoundFile::Plain: return bad("an OLE compound file (a Word 97-2003 document), not a DOCX package");
  }
  auto za = open_zip(zip, fd->release());
  if (!za) return bad(za.error());
  Archive archive{zip, *za};

  try {
    DocxLines lines;
    if (auto read = package_lines(zip, archive.za, lines, 0); !read) return bad(read.error());
    return std::move(lines.lines);
  } catch (const std::bad_alloc&) {
    return bad("out of memory");
  }
}

Result<bool> docx_inline_chunks(const fs::path& docx) {
  auto bad = [&](std::string_view reason) {
    return fail(CoreError::conversion(fmt::format("{}: {}", path_display(docx), reason)));
  };
  const auto lib = bound_library<ZipLibrary>();
  if (!lib) return bad(lib.error());
  const ZipLibrary& zip = **lib;
  auto fd = open_regular(docx);
  if (!fd) return fail(fd.error());
  if (compound_file_encryption(fd->get()) != CompoundFile::No) return false;
  auto za = open_zip(zip, fd->release());
  if (!za) return false;
  std::string name, xml;
  try {
    Archive archive{zip, *za};
    auto main = main_part_name(zip, archive.za);
    if (!main) return false;
    name = std::move(*main);
    auto part = read_part(zip, archive.za, name);
    if (!part || !*part) return false;
    pugi::xml_document doc;
    DocxLines lines;
    if (parse_xml(**part, doc, lines.budget_left)) return false;
    const pugi::xml_node root = doc.document_element();
    const DocxNames w(root);
    if (!named(root, w.document)) return false;
    std::vector<pugi::xml_node> chunks;
    for_each_shown_below(w, root, [&](pugi::xml_node n) {
      if (named(n, w.alt_chunk)) chunks.push_back(n);
      return true;
    });
    if (chunks.empty()) return false;
    MainRelationships rels;
    if (auto ok = read_main_relationships(zip, archive.za, name, lines.budget_left, rels); !ok) return bad(ok.error());
    const std::string rel_id = qualified(bound_prefix(root, {kRelationshipsNs, kRelationshipsStrictNs}, "r"), "id");
    for (pugi::xml_node chunk : chunks) {
      lines.lines.clear();
      if (const auto chunk_name = rels.part(chunk.attribute(rel_id.c_str()).value(), "/aFChunk"))
        if (auto read = chunk_lines(zip, archive.za, *chunk_name, lines, 0); !read) return bad(read.error());
      pugi::xml_node parent = chunk.parent();
      for (const std::string& line : lines.lines) {
        pugi::xml_node t = parent.insert_child_before(w.p.c_str(), chunk).append_child(w.r.c_str()).append_child(w.t.c_str());
        t.append_attribute("xml:space") = "preserve";
        t.text() = xml_text(line).c_str();
      }
      parent.remove_child(chunk);
    }
    struct Writer : pugi::xml_writer {
      std::string& out;
      explicit Writer(std::string& o) : out(o) {}
      void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
    } writer{xml};
    doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
  } catch (const std::bad_alloc&) {
    return bad("out of memory");
  }
  // The package is rewritten with the new main part; the other parts are copied as they are.
  int err = 0;
  zip_t* out = zip.zip_open(docx.c_str(), 0, &err);
  if (!out) {
    zip_error_t e;
    zip.zip_error_init_with_code(&e, err);
    return bad(zip_message(zip, &e));
  }
  Archive written{zip, out};
  const zip_int64_t index = zip.zip_name_locate(out, name.c_str(), ZIP_FL_NOCASE);
  zip_source_t* source = zip.zip_source_buffer(out, xml.data(), xml.size(), 0);
  if (index < 0 || !source || zip.zip_file_replace(out, static_cast<zip_uint64_t>(index), source, 0) != 0) {
    if (source) zip.zip_source_free(source);
    return bad(zip.zip_strerror(out));
  }
  if (zip.zip_close(out) != 0) return bad(zip.zip_strerror(out));
  written.za = nullptr;
  return true;
}

CoreError password_protected_error(const fs::path& input) {
  return CoreError::conversion(fmt::format("{} is password protected", path_display(input)));
}

bool document_password_protected(const fs::path& input) {
  auto fd = open_regular(input);
  if (!fd) return false;
  if (const CompoundFile cf = compound_file_encryption(fd->get()); cf != CompoundFile::No)
    return cf == CompoundFile::Encrypted;
  const auto lib = bound_library<ZipLibrary>();
  if (!lib) return false;
  auto za = open_zip(**lib, fd->release());
  if (!za) return false;
  const Archive archive{**lib, *za};
  try {
    auto manifest = read_part(**lib, archive.za, "META-INF/manifest.xml");
    if (!manifest || !*manifest) return false;
    pugi::xml_document doc;
    std::size_t budget = kMaxDocxXmlMemory;
    if (parse_xml(**manifest, doc, budget)) return false;
    return static_cast<bool>(doc.find_node([](pugi::xml_node n) {
      const std::string_view name = n.name();
      return name.substr(name.find(':') + 1) == "encryption-data";
    }));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace velmar
