// The DOCX (WordprocessingML) writer and reader of the own conversions.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "core/error.hpp"

namespace velmar {

// Limits on untrusted packages: the uncompressed size of one part, the memory of one
// parsed part and its element nesting.
inline constexpr std::size_t kMaxDocxPartBytes = 64u << 20;
inline constexpr std::size_t kMaxDocxXmlMemory = 384u << 20;
inline constexpr std::size_t kMaxDocxXmlDepth = 256;

// A minimal package (content types, relationships, document, styles, settings) whose
// body holds one paragraph per line of every text and a page-break paragraph between
// texts. Characters XML 1.0 forbids are dropped; invalid UTF-8 becomes U+FFFD. The
// error is the writer's text.
Result<std::string> docx_package(const std::vector<std::string>& texts);

// The element names of one document part, with the prefix it binds to WordprocessingML.
struct DocxNames {
  explicit DocxNames(std::string_view prefix);
  std::string p, r, t, tab, br, cr, hyperlink, tbl, tr, tc, body, type;
  // Wrappers whose content Word shows: content controls, custom XML, smart tags, simple
  // fields, accepted insertions and moves.
  std::string sdt, sdt_content, custom_xml, smart_tag, fld_simple, ins, move_to;
  std::string footnote, endnote;
};

// Appends the text of one paragraph: runs (text, tabs, breaks), read through hyperlinks
// and the wrappers above; deleted and moved-away text is left out.
void docx_paragraph_text(const DocxNames& w, pugi::xml_node paragraph, std::string& out);
// Lines read from a document part, counted against the memory budget the part's parse
// left (kMaxDocxXmlMemory in all); a line past it sets `over` and is dropped.
struct DocxLines {
  std::vector<std::string> lines;
  std::size_t budget_left = kMaxDocxXmlMemory;
  bool over = false;
  void add(std::string line);
};

// Appends one line per paragraph of the table, row by row and cell by cell, nested
// tables in place; rows, cells and their content are read through the wrappers too.
void docx_table_text(const DocxNames& w, pugi::xml_node table, DocxLines& lines);

// One line per body paragraph and per table-cell paragraph, in document order, then those
// of the footnotes and of the endnotes the main part relates to. Io when
// the file cannot be read; Conversion "<path> is password protected" for an encrypted
// document (an OLE compound file holding an EncryptedPackage stream), and
// "<path>: <reason>" for anything else that is not a readable package within the limits,
// or whose part holds text of which nothing was read.
Result<std::vector<std::string>> docx_text_lines(const std::filesystem::path& input);

}  // namespace velmar
