// Our parser of PDF object syntax, which keeps dictionary keys in the order written.
// parse_object and the reading module (qpdf_reader.cpp) both read with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pdf/object.hpp"

namespace velmar {

// PDF white space and delimiters.
bool is_pdf_space(unsigned char c);
bool is_pdf_delim(unsigned char c);

// Syntax the parser cannot read.
struct ParseFailure {
  std::string text;
};

// Input past one of the reader's limits: the whole read fails with this text.
struct LimitFailure {
  std::string text;
};

// The failure text of nesting past kMaxObjectNesting.
std::string nesting_text();

class ObjectParser {
 public:
  explicit ObjectParser(std::string_view s, std::size_t pos = 0) : s_(s), pos_(pos) {}

  std::size_t pos() const { return pos_; }

  void skip_space();
  // A run of regular characters (a keyword or a number).
  std::string_view word();
  // True and past it when the next token is `kw`; else the position is unchanged.
  bool keyword(std::string_view kw);
  // An unsigned integer token, or nullopt (position unchanged).
  std::optional<std::uint64_t> unsigned_int();
  // The next object; ParseFailure, or LimitFailure past kMaxObjectNesting.
  Object object(int depth = 0);

 private:
  Object number_or_ref(std::string_view w, std::size_t start);
  Object name_body();
  Object literal_body();
  Object hex_body();
  Object dict_body(int depth);
  static Dict without_nulls(Dict d);

  std::string_view s_;
  std::size_t pos_;
};

}  // namespace velmar
