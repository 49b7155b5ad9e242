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
// How deep imported chunks that are DOCX packages themselves are read inside each other.
inline constexpr int kMaxDocxChunkNesting = 8;

// A minimal package (content types, relationships, document, styles, settings) whose
// body holds one paragraph per line of every text and a page-break paragraph between
// texts. Characters XML 1.0 forbids are dropped; invalid UTF-8 becomes U+FFFD. The
// error is the writer's text.
Result<std::string> docx_package(const std::vector<std::string>& texts);

// A ZIP archive of the given (name, bytes) parts, deflated, in order. The error is the
// archive library's text.
Result<std::string> zip_archive(std::span<const std::pair<std::string, std::string_view>> parts);

// The element names of one document part, with the prefixes its root element binds to
// WordprocessingML, to markup compatibility and to math.
struct DocxNames {
  explicit DocxNames(pugi::xml_node root);
  // A WordprocessingML name of the part.
  std::string word(std::string_view local) const;
  std::string prefix;
  std::string document, p, r, t, tab, br, cr, hyperlink, tbl, tr, tc, body, type;
  // Wrappers whose content Word shows: content controls, custom XML, smart tags, simple
  // fields, accepted insertions and moves, right-to-left and bidi-override runs, and
  // alternate content (through its first choice, never its fallback).
  std::string sdt, sdt_content, custom_xml, smart_tag, fld_simple, ins, move_to, dir, bdo;
  std::string alternate_content, choice, fallback;
  // Phonetic guides (their base text is shown), imported chunks, and what is not shown:
  // deleted and moved-away text.
  std::string ruby, ruby_base, alt_chunk, del, move_from;
  std::string footnote, endnote;
  // Characters of runs: non-breaking hyphens, symbols (a font and a character code), note
  // references (a custom mark may follow one) and a note's own mark.
  std::string no_break_hyphen, sym, font, char_code, footnote_reference, endnote_reference, footnote_ref, endnote_ref;
  std::string custom_mark_follows, id;
  // Paragraph properties: the list a paragraph is in, its style.
  std::string p_pr, num_pr, ilvl, num_id, p_style, val;
  // Equations and their text.
  std::string math, math_para, math_t;
};

// Lines read from a document part, counted against the memory budget the part's parse
// left (kMaxDocxXmlMemory in all); a line past it sets `over` and is dropped.
struct DocxLines {
  std::vector<std::string> lines;
  std::size_t budget_left = kMaxDocxXmlMemory;
  bool over = false;
  void add(std::string line);
};

// One line per body paragraph and per table-cell paragraph, in document order, each
// followed by the lines of the text boxes it anchors (each box read once: a DrawingML
// box, or a VML one in a run that has none) and the body's imported HTML chunks in
// place, then the lines of the footnotes and of the endnotes the main part relates to
// (those referred to in the order of their references). A paragraph in a list starts
// with its label; notes are marked "[n]" at their references and in the note;
// non-breaking hyphens, symbols and equations are written as characters. Io when
// the file cannot be read; Conversion "<path> is password protected" for an encrypted
// compound file (see document_password_protected), and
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

// Whether the file is a document saved with a password: an OLE compound file that says
// so (compound_file_encryption: Office Open XML, Word, Excel and PowerPoint 97-2003), or
// an OpenDocument package whose manifest lists encryption data. False for anything
// else, unreadable files included.
bool document_password_protected(const std::filesystem::path& input);

}  // namespace velmar
