#include "core/convert/docx.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/util/utf8.hpp"
#include "core/util/zip_library.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kWordStrictNs = "http://purl.oclc.org/ooxml/wordprocessingml/main";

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

std::string document_xml(const std::vector<std::string>& texts) {
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                    "\n"
                    R"(<w:document xmlns:w=")";
  xml += kWordNs;
  xml += R"("><w:body>)";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) xml += R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)";
    const std::string valid = is_valid_utf8(texts[i]) ? texts[i] : utf8_lossy(texts[i]);
    for_each_line(valid, [&](std::string_view line) {
      xml += R"(<w:p><w:r><w:t xml:space="preserve">)";
      append_escaped(xml, xml_text(line));
      xml += "</w:t></w:r></w:p>";
    });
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
  std::string_view type, target;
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
      out.push_back({rel.attribute("Type").value(), rel.attribute("Target").value()});
  return out;
}

// The main document part named by the package relationships, else word/document.xml.
std::expected<std::string, std::string> main_part_name(const ZipLibrary& zip, zip_t* za) {
  pugi::xml_document doc;
  std::string bytes;
  std::size_t budget = kMaxDocxXmlMemory;
  auto rels = relationships(zip, za, "_rels/.rels", doc, bytes, budget);
  if (!rels) return std::unexpected(rels.error());
  for (const auto& [type, target] : *rels) {
    const std::string_view name = target.substr(std::min(target.find_first_not_of('/'), target.size()));
    if (type.ends_with("/officeDocument") && !name.empty()) return std::string(name);
  }
  return "word/document.xml";
}

// The footnotes and then the endnotes parts the main part relates to; its relationships
// are parsed within `budget`.
std::expected<std::vector<std::string>, std::string> note_part_names(const ZipLibrary& zip, zip_t* za,
                                                                     const std::string& main, std::size_t& budget) {
  const std::size_t slash = main.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : main.substr(0, slash + 1);
  pugi::xml_document doc;
  std::string bytes;
  auto rels = relationships(zip, za, folder + "_rels/" + main.substr(folder.size()) + ".rels", doc, bytes, budget);
  if (!rels) return std::unexpected(rels.error());
  std::vector<std::string> names;
  for (std::string_view kind : {"/footnotes", "/endnotes"})
    for (const auto& [type, target] : *rels)
      if (type.ends_with(kind) && !target.empty())
        names.push_back(target.starts_with('/') ? std::string(target.substr(1)) : folder + std::string(target));
  return names;
}

// The prefix the root element binds to WordprocessingML ("w" when it binds none).
std::string word_prefix(pugi::xml_node root) {
  for (pugi::xml_attribute a : root.attributes()) {
    const std::string_view name = a.name(), value = a.value();
    if (value != kWordNs && value != kWordStrictNs) continue;
    if (name == "xmlns") return {};
    if (name.starts_with("xmlns:")) return std::string(name.substr(6));
  }
  return "w";
}

void run_text(const DocxNames& w, pugi::xml_node run, std::string& out) {
  for (pugi::xml_node c : run.children()) {
    if (named(c, w.t))
      out += c.text().get();
    else if (named(c, w.tab))
      out += '\t';
    else if (named(c, w.br))
      out += std::string_view(c.attribute(w.type.c_str()).value()) == "page" ? '\f' : '\n';
    else if (named(c, w.cr))
      out += '\n';
  }
}

enum class Ole { No, Plain, Encrypted };

// Whether the file is an OLE compound file, and whether one of its directory entries
// (128 bytes each, on 128-byte boundaries, the name first in UTF-16LE) names the
// EncryptedPackage stream that a document saved with a password keeps its package in.
Ole ole_encryption(int fd) {
  constexpr std::string_view kSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  constexpr std::string_view kName{"E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0\0\0", 34};
  constexpr std::size_t kEntry = 128;
  std::string buf(std::size_t{1} << 16, '\0');
  ssize_t n = ::pread(fd, buf.data(), buf.size(), 0);
  if (n < static_cast<ssize_t>(kSignature.size()) || std::string_view(buf.data(), kSignature.size()) != kSignature)
    return Ole::No;
  for (off_t at = 0; n > 0; at += n, n = ::pread(fd, buf.data(), buf.size(), at))
    for (std::size_t e = 0; e + kName.size() <= static_cast<std::size_t>(n); e += kEntry)
      if (std::string_view(buf.data() + e, kName.size()) == kName) return Ole::Encrypted;
  return Ole::Plain;
}

}  // namespace

Result<std::string> docx_package(const std::vector<std::string>& texts) {
  const std::string document = document_xml(texts);
  const std::pair<const char*, std::string_view> parts[] = {
      {"[Content_Types].xml", kContentTypes}, {"_rels/.rels", kPackageRels},
      {"word/document.xml", document},        {"word/_rels/document.xml.rels", kDocumentRels},
      {"word/styles.xml", kStyles},           {"word/settings.xml", kSettings},
  };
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
    if (!s || zip.zip_file_add(za, name, s, ZIP_FL_ENC_UTF_8) < 0) {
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

DocxNames::DocxNames(std::string_view prefix)
    : p(qualified(prefix, "p")),
      r(qualified(prefix, "r")),
      t(qualified(prefix, "t")),
      tab(qualified(prefix, "tab")),
      br(qualified(prefix, "br")),
      cr(qualified(prefix, "cr")),
      hyperlink(qualified(prefix, "hyperlink")),
      tbl(qualified(prefix, "tbl")),
      tr(qualified(prefix, "tr")),
      tc(qualified(prefix, "tc")),
      body(qualified(prefix, "body")),
      type(qualified(prefix, "type")),
      sdt(qualified(prefix, "sdt")),
      sdt_content(qualified(prefix, "sdtContent")),
      custom_xml(qualified(prefix, "customXml")),
      smart_tag(qualified(prefix, "smartTag")),
      fld_simple(qualified(prefix, "fldSimple")),
      ins(qualified(prefix, "ins")),
      move_to(qualified(prefix, "moveTo")),
      footnote(qualified(prefix, "footnote")),
      endnote(qualified(prefix, "endnote")) {}

namespace {

// The element whose children stand in for `node` when it is a wrapper Word shows the
// content of (a content control through its content), else a null node. The same
// wrappers hold blocks, rows, cells or runs, wherever they sit.
pugi::xml_node shown_content(const DocxNames& w, pugi::xml_node node) {
  if (named(node, w.sdt)) return node.child(w.sdt_content.c_str());
  for (const std::string* name : {&w.custom_xml, &w.smart_tag, &w.fld_simple, &w.hyperlink, &w.ins, &w.move_to})
    if (named(node, *name)) return node;
  return {};
}

// Calls fn for each child of `parent` named `name`, read through shown wrappers.
template <class Fn>
void for_each_shown(const DocxNames& w, pugi::xml_node parent, const std::string& name, Fn&& fn) {
  for (pugi::xml_node c : parent.children()) {
    if (named(c, name))
      fn(c);
    else if (pugi::xml_node inner = shown_content(w, c))
      for_each_shown(w, inner, name, fn);
  }
}

// One line per paragraph child of a body or cell, tables read in place.
void block_lines(const DocxNames& w, pugi::xml_node parent, DocxLines& lines) {
  for (pugi::xml_node c : parent.children()) {
    if (lines.over) return;
    if (named(c, w.p)) {
      std::string line;
      docx_paragraph_text(w, c, line);
      if (!is_valid_utf8(line)) line = utf8_lossy(line);
      lines.add(std::move(line));
    } else if (named(c, w.tbl)) {
      docx_table_text(w, c, lines);
    } else if (pugi::xml_node inner = shown_content(w, c)) {
      block_lines(w, inner, lines);
    }
  }
}

}  // namespace

void docx_paragraph_text(const DocxNames& w, pugi::xml_node paragraph, std::string& out) {
  for_each_shown(w, paragraph, w.r, [&](pugi::xml_node run) { run_text(w, run, out); });
}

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

void docx_table_text(const DocxNames& w, pugi::xml_node table, DocxLines& lines) {
  for_each_shown(w, table, w.tr, [&](pugi::xml_node row) {
    for_each_shown(w, row, w.tc, [&](pugi::xml_node cell) { block_lines(w, cell, lines); });
  });
}

Result<std::vector<std::string>> docx_text_lines(const fs::path& input) {
  auto bad = [&](std::string_view reason) {
    return fail(CoreError::conversion(fmt::format("{}: {}", path_display(input), reason)));
  };
  const auto lib = bound_library<ZipLibrary>();
  if (!lib) return bad(lib.error());
  const ZipLibrary& zip = **lib;
  // Non-blocking, so that a FIFO cannot stall the open; only regular files are read.
  const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(CoreError::io_errno(input));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::error_code ec = S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                                   : std::make_error_code(std::errc::invalid_argument);
    ::close(fd);
    return fail(CoreError::io(input, ec));
  }
  switch (ole_encryption(fd)) {
    case Ole::No: break;
    case Ole::Encrypted:
      ::close(fd);
      return fail(CoreError::conversion(fmt::format("{} is password protected", path_display(input))));
    case Ole::Plain:
      ::close(fd);
      return bad("an OLE compound file (a Word 97-2003 document), not a DOCX package");
  }
  FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    auto e = CoreError::io_errno(input);
    ::close(fd);
    return fail(e);
  }
  zip_error_t err;
  zip.zip_error_init(&err);
  zip_source_t* source = zip.zip_source_filep_create(file, 0, -1, &err);
  if (!source) {
    std::fclose(file);
    return bad(zip_message(zip, &err));
  }
  Archive archive{zip, zip.zip_open_from_source(source, ZIP_RDONLY, &err)};
  if (!archive.za) {
    zip.zip_source_free(source);
    return bad(zip_message(zip, &err));
  }

  try {
    auto name = main_part_name(zip, archive.za);
    if (!name) return bad(name.error());
    auto part = read_part(zip, archive.za, *name);
    if (!part) return bad(part.error());
    if (!*part) return bad(fmt::format("no document part {}", *name));
    pugi::xml_document doc;
    // The lines count against what the parse left of the budget.
    DocxLines lines;
    if (auto e = parse_xml(**part, doc, lines.budget_left)) return bad(fmt::format("{}: {}", *name, *e));
    const pugi::xml_node root = doc.document_element();
    const std::string prefix = word_prefix(root);
    if (!named(root, qualified(prefix, "document"))) return bad("not a WordprocessingML document");
    const DocxNames w(prefix);
    block_lines(w, root.child(w.body.c_str()), lines);
    // Footnotes and endnotes follow the body; separators and continuation marks are left out.
    auto notes = note_part_names(zip, archive.za, *name, lines.budget_left);
    if (!notes) return bad(notes.error());
    for (const std::string& notes_name : *notes) {
      auto notes_part = read_part(zip, archive.za, notes_name);
      if (!notes_part) return bad(notes_part.error());
      if (!*notes_part || lines.over) continue;
      pugi::xml_document notes_doc;
      if (auto e = parse_xml(**notes_part, notes_doc, lines.budget_left))
        return bad(fmt::format("{}: {}", notes_name, *e));
      const pugi::xml_node notes_root = notes_doc.document_element();
      const DocxNames nw(word_prefix(notes_root));
      for (pugi::xml_node note : notes_root.children()) {
        const std::string_view type = note.attribute(nw.type.c_str()).value();
        if ((named(note, nw.footnote) || named(note, nw.endnote)) && (type.empty() || type == "normal"))
          block_lines(nw, note, lines);
      }
    }
    if (lines.over) return bad(fmt::format("{}: the text needs too much memory", *name));
    // Text that sits only where the walk does not go is not read as an empty document.
    const bool read_any = std::any_of(lines.lines.begin(), lines.lines.end(), [](const std::string& l) {
      return l.find_first_not_of(" \t\n\f") != std::string::npos;
    });
    const bool holds_text =
        root.find_node([&](pugi::xml_node n) { return named(n, w.t) && *n.child_value() != '\0'; });
    if (!read_any && holds_text) return bad(fmt::format("{}: none of its text could be read", *name));
    return std::move(lines.lines);
  } catch (const std::bad_alloc&) {
    return bad("out of memory");
  }
}

}  // namespace velmar
