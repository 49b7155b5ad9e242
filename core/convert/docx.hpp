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
};

// Appends the text of one paragraph: runs (text, tabs, breaks) and hyperlinks.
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
// tables in place.
void docx_table_text(const DocxNames& w, pugi::xml_node table, DocxLines& lines);

// One line per body paragraph and per table-cell paragraph, in document order. Io when
// the file cannot be read; Conversion "<path>: <reason>" for anything that is not a
// readable package within the limits.
Result<std::vector<std::string>> docx_text_lines(const std::filesystem::path& input);

}  // namespace velmar
