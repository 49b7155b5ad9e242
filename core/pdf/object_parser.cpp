/*
 * Turns PDF text into Object values by recursive descent. object() looks at the next byte and
 * hands names, strings and dictionaries to a body method that starts just past the opening mark;
 * arrays it reads itself, and other words end in number_or_ref(). They share one cursor, pos_,
 * which a successful read leaves just after the value. keyword() and unsigned_int() put the cursor
 * back when nothing matches, which allows looking ahead for a reference, while malformed values
 * throw. With a budget_ set, memory for longer strings, arrays and dictionaries is charged to it
 * on the way.
 */
#include "core/pdf/object_parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <deque>

namespace velmar {

bool is_pdf_space(unsigned char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool is_pdf_delim(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

namespace {

// A hash index entry of a large dictionary beside its key's bytes (node, hash, bucket).
constexpr std::size_t kIndexEntryBytes = 64;

// The entries of the dictionaries being parsed on this thread, one list for each depth
// (a deque, so that a deeper list added does not move them); a list grown past
// kKeptDictEntries is let go of after its dictionary.
thread_local std::deque<std::vector<Dict::Entry>> t_dict_entries;
constexpr std::size_t kKeptDictEntries = 256;

// Answers -1 for a byte that is no hexadecimal digit, so callers test the sign before using the
// value.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Counts high rather than low: each delimiter is one and each run of other non-space bytes is one,
// even inside strings and comments. "<</A 1>>" gives 7: five delimiters and two words.
std::size_t token_count_bound(std::string_view s) {
  std::size_t n = 0;
  bool in_word = false;
  for (unsigned char c : s) {
    const bool delim = is_pdf_delim(c);
    n += delim || (!in_word && !is_pdf_space(c));
    in_word = !delim && !is_pdf_space(c);
  }
  return n;
}

std::string nesting_text() { return fmt::format("objects nest deeper than {} levels", kMaxObjectNesting); }

void ObjectParser::skip_space() {
  while (pos_ < s_.size()) {
    unsigned char c = s_[pos_];
    if (is_pdf_space(c)) {
      ++pos_;
    } else if (c == '%') {
      while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
    } else {
      break;
    }
  }
}

// Skips no space first and answers an empty view, without moving, at a delimiter or the end.
std::string_view ObjectParser::word() {
  std::size_t start = pos_;
  while (pos_ < s_.size() && !is_pdf_space(s_[pos_]) && !is_pdf_delim(s_[pos_])) ++pos_;
  return s_.substr(start, pos_ - start);
}

// Compares a whole word, so "Rx" does not match "R". On a mismatch the cursor returns to the start
// of the word, with the space before it still skipped.
bool ObjectParser::keyword(std::string_view kw) {
  skip_space();
  std::size_t save = pos_;
  if (word() == kw) return true;
  pos_ = save;
  return false;
}

// A signed number, or one too large for 64 bits, answers nothing and leaves its word unread.
std::optional<std::uint64_t> ObjectParser::unsigned_int() {
  skip_space();
  std::size_t save = pos_;
  std::string_view w = word();
  std::uint64_t v = 0;
  if (!w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    if (r.ec == std::errc{}) return v;
  }
  pos_ = save;
  return std::nullopt;
}

Object ObjectParser::object(int depth) {
  // Depth grows by one for each enclosing array or dictionary; the check bounds the recursion, so
  // hostile nesting cannot exhaust the stack.
  if (depth > kMaxObjectNesting) throw LimitFailure{nesting_text()};
  skip_space();
  if (pos_ >= s_.size()) throw ParseFailure{"unexpected end of data"};
  unsigned char c = s_[pos_];
  if (c == '/') {
    ++pos_;
    return name_body();
  }
  if (c == '(') {
    ++pos_;
    return literal_body();
  }
  if (c == '<') {
    if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '<') {
      pos_ += 2;
      return dict_body(depth);
    }
    ++pos_;
    return hex_body();
  }
  if (c == '[') {
    ++pos_;
    Array a;
    for (;;) {
      skip_space();
      if (pos_ >= s_.size()) throw ParseFailure{"unterminated array"};
      if (s_[pos_] == ']') {
        ++pos_;
        return a;
      }
      Object element = object(depth + 1);
      make_room(a);
      a.push_back(std::move(element));
    }
  }
  std::size_t start = pos_;
  std::string_view w = word();
  // An empty word here means a stray delimiter such as ")" or "}", which no branch above consumed.
  if (w.empty()) throw ParseFailure{fmt::format("unexpected character at byte {}", start)};
  if (w == "null") return Null{};
  if (w == "true") return true;
  if (w == "false") return false;
  return number_or_ref(w, start);
}

// `w` is already consumed; `start` only serves the error messages.
Object ObjectParser::number_or_ref(std::string_view w, std::size_t start) {
  bool integer = !w.empty();
  for (std::size_t i = 0; i < w.size(); ++i) {
    char ch = w[i];
    if (!(ch >= '0' && ch <= '9') && !(i == 0 && (ch == '+' || ch == '-'))) integer = false;
  }
  if (integer && (w == "+" || w == "-")) integer = false;
  if (integer) {
    // "n g R"?
    if (w[0] != '+' && w[0] != '-') {
      // Looks ahead from the first number. In "[1 2 3]" the 2 passes as a generation but 3 is not
      // "R", so the cursor goes back to just after the 1 and the 2 is read as its own element.
      std::size_t save = pos_;
      auto gen = unsigned_int();
      if (gen && keyword("R")) {
        std::uint64_t num = 0;
        auto r = std::from_chars(w.data(), w.data() + w.size(), num);
        if (r.ec != std::errc{} || num > 0xFFFFFFFFu || *gen > 0xFFFF) throw ParseFailure{"reference out of range"};
        return ObjectRef{static_cast<std::uint32_t>(num), static_cast<std::uint16_t>(*gen)};
      }
      pos_ = save;
    }
    std::int64_t v = 0;
    // from_chars takes a minus sign but not a plus, so the plus is cut off first.
    std::string_view digits = w[0] == '+' ? w.substr(1) : w;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (r.ec == std::errc{} && r.ptr == digits.data() + digits.size()) return v;
    // Too large for 64 bits: read as a real, as other readers do.
  }
  // A real: optional sign, digits with at most one point.
  std::string text(w);
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  bool ok = !text.empty();
  int points = 0, digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '.') ++points;
    else if (ch >= '0' && ch <= '9') ++digits;
    else if (!(i == 0 && ch == '-')) ok = false;
  }
  if (!ok || points > 1 || digits == 0) throw ParseFailure{fmt::format("unknown token at byte {}", start)};
  if (text[0] == '-' && text.size() > 1 && text[1] == '.') text.insert(1, "0");
  if (text[0] == '.') text.insert(0, "0");
  float f = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), f);
  // A magnitude outside float's range reads as zero instead of failing the whole object.
  if (r.ec == std::errc::result_out_of_range) return 0.0f;
  if (r.ec != std::errc{}) throw ParseFailure{fmt::format("unknown token at byte {}", start)};
  return f;
}

Object ObjectParser::name_body() {
  std::string out;
  while (pos_ < s_.size() && !is_pdf_space(s_[pos_]) && !is_pdf_delim(s_[pos_])) {
    unsigned char c = s_[pos_];
    // Only "#" with two hexadecimal digits after it is an escape; otherwise it stays as a plain
    // byte. "A#20B" gives 2 * 16 + 0 = 32, a space inside the name, which cannot end it because
    // the end test looks at the undecoded bytes.
    if (c == '#' && pos_ + 2 < s_.size() && hex_value(s_[pos_ + 1]) >= 0 && hex_value(s_[pos_ + 2]) >= 0) {
      out += static_cast<char>(hex_value(s_[pos_ + 1]) * 16 + hex_value(s_[pos_ + 2]));
      pos_ += 3;
    } else {
      out += static_cast<char>(c);
      ++pos_;
    }
  }
  charge_bytes(out);
  return Name{std::move(out)};
}

Object ObjectParser::literal_body() {
  std::string out;
  // Starts at 1 for the parenthesis already consumed. Balanced inner pairs stay in the text, so
  // "(a(b)c)" gives "a(b)c"; escaped ones never reach this count.
  int nest = 1;
  while (pos_ < s_.size()) {
    char c = s_[pos_++];
    if (c == '\\') {
      if (pos_ >= s_.size()) break;
      char e = s_[pos_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        // A backslash before an end of line joins the two lines and adds nothing; CR LF counts as
        // one end.
        case '\r':
          if (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
          break;
        case '\n': break;
        default:
          if (e >= '0' && e <= '7') {
            // Takes up to three octal digits: "\101" is 64 + 0 + 1 = 65, "A". The mask keeps the
            // low byte, so "\777" (511) becomes 255.
            int v = e - '0';
            for (int k = 0; k < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++k)
              v = v * 8 + (s_[pos_++] - '0');
            out += static_cast<char>(v & 0xFF);
          } else {
            out += e;
          }
      }
    } else if (c == '(') {
      ++nest;
      out += c;
    } else if (c == ')') {
      if (--nest == 0) {
        charge_bytes(out);
        return String{std::move(out), false};
      }
      out += c;
    } else if (c == '\r') {
      // An end of line inside a string reads as one line feed.
      if (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
      out += '\n';
    } else {
      out += c;
    }
  }
  throw ParseFailure{"unterminated string"};
}

Object ObjectParser::hex_body() {
  std::string out;
  // The first digit of a pair waiting for its second, or -1 when none is. A digit left over at the
  // end counts as followed by 0: "<901FA>" gives the bytes 90 1F A0.
  int high = -1;
  while (pos_ < s_.size()) {
    unsigned char c = s_[pos_++];
    if (c == '>') {
      if (high >= 0) out += static_cast<char>(high * 16);
      charge_bytes(out);
      return String{std::move(out), true};
    }
    if (is_pdf_space(c)) continue;
    int v = hex_value(c);
    if (v < 0) throw ParseFailure{"bad character in a hexadecimal string"};
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  throw ParseFailure{"unterminated hexadecimal string"};
}

Object ObjectParser::dict_body(int depth) {
  // The entries are gathered in the thread's list for this depth and the dictionary is
  // then built once at its size (growing it entry by entry took several allocations).
  if (t_dict_entries.size() <= static_cast<std::size_t>(depth)) t_dict_entries.resize(depth + 1);
  std::vector<Dict::Entry>& entries = t_dict_entries[depth];
  // Empties the list on a throw as well, so entries of a failed dictionary cannot turn up in the
  // next one parsed at this depth.
  struct Clear {
    std::vector<Dict::Entry>& entries;
    ~Clear() {
      entries.clear();
      if (entries.capacity() > kKeptDictEntries) entries = {};
    }
  } clear{entries};
  for (;;) {
    skip_space();
    if (pos_ + 1 < s_.size() && s_[pos_] == '>' && s_[pos_ + 1] == '>') break;
    if (pos_ >= s_.size() || s_[pos_] != '/') throw ParseFailure{"dictionary key is not a name"};
    ++pos_;
    Object key = name_body();
    Object value = object(depth + 1);
    make_room(entries);
    entries.emplace_back(std::move(key.as_name()->bytes), std::move(value));
  }
  pos_ += 2;
  // Pays for the finished dictionary's own entries; make_room() charged the growth of the
  // gathering list separately.
  if (budget_) budget_->charge(entries.size() * sizeof(Dict::Entry));
  Dict d;
  d.entries_mut().reserve(entries.size());
  // A null value means the key is absent: it is marked null in place and the marked
  // entries are left out once at the end (removing each would be quadratic).
  bool marked = false;
  // Later duplicates win but keep the first one's place. "/A 1 /A null" drops A, while "/A 1 /A
  // null /A 3" ends with A as 3, since set() overwrites the marked null.
  for (auto& [k, value] : entries) {
    if (!value.is_null()) {
      d.set(k, std::move(value));
      // The key once more in the index of a large dictionary.
      if (budget_ && d.size() > Dict::kIndexedFrom) {
        budget_->charge(kIndexEntryBytes);
        charge_bytes(k);
      }
    } else if (Object* had = d.get(k)) {
      *had = Null{};
      marked = true;
    }
  }
  if (marked) return without_nulls(std::move(d));
  return d;  // moved (a conditional expression would copy it)
}

// Charges the capacity plus the terminating byte, which is what the heap block holds, so it is
// called once the string is complete.
void ObjectParser::charge_bytes(const std::string& bytes) {
  // Short strings live inside the object.
  if (budget_ && bytes.size() >= sizeof(std::string)) budget_->charge(bytes.capacity() + 1);
}

template <class Vector>
void ObjectParser::make_room(Vector& v) {
  // Doubles a full vector itself so that the growth is known and charged before the memory is
  // taken: at capacity 4 it charges 4 more elements and reserves 8. Without a budget the vector
  // grows by its own rule.
  if (!budget_ || v.size() < v.capacity()) return;
  const std::size_t more = std::max<std::size_t>(1, v.capacity());
  budget_->charge(more * sizeof(typename Vector::value_type));
  v.reserve(v.capacity() + more);
}

// Rebuilds in one pass, moving the values and keeping the order of the entries that remain.
Dict ObjectParser::without_nulls(Dict d) {
  Dict out;
  for (auto& [k, v] : d.entries_mut())
    if (!v.is_null()) out.set(k, std::move(v));
  return out;
}

}  // namespace velmar
