// Prompt templates: the file format, its reader and the embedded set.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// One input field of a template.
struct TemplateField {
  std::string key;    // the placeholder the field fills
  std::string label;
  bool multiline = false;
  std::optional<std::string> default_value;  // the file's `default`; "" is a default of empty text
  std::vector<std::string> options;

  bool operator==(const TemplateField&) const = default;
};

struct PromptTemplate {
  std::string id;
  std::string title;
  std::string system;
  std::string user;
  std::vector<TemplateField> fields;
  std::optional<std::size_t> max_document_chars;  // absent: no limit

  bool operator==(const PromptTemplate&) const = default;
};

// Reads the text of a template file (CRLF line ends become LF; a leading byte-order
// mark is skipped). The error is the TOML reader's description with line and column.
std::expected<PromptTemplate, std::string> parse_template(std::string_view text);

struct TemplateFile {
  std::string_view name;  // file name in the prompts folder
  std::string_view text;  // the whole file
};

// The eleven embedded templates, in the order they are written and searched.
std::span<const TemplateFile> default_templates();

}  // namespace velmar
