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

// Memory that parsed objects may still take. charge throws Spent past it (and leaves
// nothing), so a parse stops as soon as what it built is over.
class ParseBudget {
 public:
  struct Spent {};
  explicit ParseBudget(std::size_t bytes) : left_(bytes) {}
  std::size_t left() const { return left_; }
  void charge(std::size_t bytes) {
    if (bytes > left_) {
      left_ = 0;
      throw Spent{};
    }
    left_ -= bytes;
  }

 private:
  std::size_t left_;
};

// At least the number of tokens in `s` (a delimiter or a run of regular characters
// each; words inside strings and comments count too).
std::size_t token_count_bound(std::string_view s);

class ObjectParser {
 public:
  // With a budget, every object parsed is charged what it holds (ParseBudget::Spent past it).
  explicit ObjectParser(std::string_view s, std::size_t pos = 0, ParseBudget* budget = nullptr)
      : s_(s), pos_(pos), budget_(budget) {}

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
  // Charges what a string of these bytes holds beyond the object itself.
  void charge_bytes(const std::string& bytes);
  // With a budget: doubles a full vector's storage, charged before it is taken.
  template <class Vector>
  void make_room(Vector& v);

  std::string_view s_;
  std::size_t pos_;
  ParseBudget* budget_;
};

}  // namespace velmar
