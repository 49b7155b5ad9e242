// The DOCX (WordprocessingML) writer and reader of the own conversions.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// A ZIP archive of the given (name, bytes) parts, deflated, in order. The error is the
// archive library's text.
Result<std::string> zip_archive(std::span<const std::pair<std::string, std::string_view>> parts);

// The element names of one document part, with the prefixes its root element binds to
// WordprocessingML and to markup compatibility.
struct DocxNames {
  explicit DocxNames(pugi::xml_node root);
  std::string document, p, r, t, tab, br, cr, hyperlink, tbl, tr, tc, body, type;
  // Wrappers whose content Word shows: content controls, custom XML, smart tags, simple
  // fields, accepted insertions and moves, right-to-left and bidi-override runs, and
  // alternate content (through its first choice, never its fallback).
  std::string sdt, sdt_content, custom_xml, smart_tag, fld_simple, ins, move_to, dir, bdo;
  std::string alternate_content, choice, fallback;
  // Phonetic guides (their base text is shown), text boxes, imported chunks, and what is
  // not shown: deleted and moved-away text.
  std::string ruby, ruby_base, txbx_content, alt_chunk, del, move_from;
  std::string footnote, endnote;
};

// Appends the text of one paragraph: runs (text, tabs, breaks, the base text of phonetic
// guides), read through hyperlinks and the wrappers above; deleted and moved-away text
// and text boxes are left out.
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
// tables in place; rows, cells and their content are read through the wrappers too. The
// paragraphs of each text box follow the paragraph that anchors it.
void docx_table_text(const DocxNames& w, pugi::xml_node table, DocxLines& lines);

// One line per body paragraph and per table-cell paragraph, in document order, each
// followed by the lines of the text boxes it anchors (each box read once: a DrawingML
// box, or a VML one in a run that has none) and the body's imported HTML chunks in
// place, then the lines of the footnotes and of the endnotes the main part relates to. Io when
// the file cannot be read; Conversion "<path> is password protected" for an encrypted
// document (an OLE compound file holding an EncryptedPackage stream), and
// "<path>: <reason>" for anything else that is not a readable package within the limits,
// for an imported chunk of a kind that is not read, or for a part that holds text of
// which nothing was read (white space, deleted and moved-away text aside).
Result<std::vector<std::string>> docx_text_lines(const std::filesystem::path& input);

// Replaces each imported chunk (w:altChunk) of a DOCX's main part in place with a
// paragraph per line docx_text_lines reads from it, for a converter that lays out no
// chunk. False when the file is no WordprocessingML package or has no chunk (it is left
// as it was); Conversion "<path>: <reason>" for a chunk that cannot be read and Io when
// the file cannot be read or written.
Result<bool> docx_inline_chunks(const std::filesystem::path& docx);

// Conversion "<path> is password protected".
CoreError password_protected_error(const std::filesystem::path& input);

// Whether the file is a document saved with a password: an OLE compound file holding an
// EncryptedPackage stream (Office Open XML), or an OpenDocument package whose manifest
// lists encryption data. False for anything else, unreadable files included.
bool document_password_protected(const std::filesystem::path& input);

}  // namespace velmar
