// The text of HTML and MHT documents (the chunks a DOCX body imports), read without
// building a tree, so memory stays within the input's size whatever the markup.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// One line per block (paragraph, heading, list item, table cell, line break...) holding
// text, in document order: tags dropped, comments, scripts, styles and the title left
// out, character references decoded, white space collapsed outside `pre`. Bytes that are
// not UTF-8 become U+FFFD.
std::vector<std::string> html_text_lines(std::string_view html);

// Whether the bytes open with MIME headers (an MHT web archive), not markup.
bool looks_like_mime(std::string_view bytes);

// The first text/html part of a MIME document (MHT), its transfer encoding
// (quoted-printable or base64) undone; none when it has no such part.
std::optional<std::string> mime_html_part(std::string_view mime);

}  // namespace velmar
