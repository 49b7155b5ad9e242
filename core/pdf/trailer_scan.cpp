#include "core/pdf/trailer_scan.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <string>

#include "core/pdf/object_parser.hpp"

namespace velmar {

namespace {

// An integer token as qpdf's tokenizer reads one (a sign, then digits), or nullopt for
// any other word, also one too large.
std::optional<std::int64_t> integer_word(std::string_view w) {
  std::string_view digits = w;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t v = 0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), v).ec != std::errc{}) return std::nullopt;
  return w[0] == '-' ? -v : v;
}

// What a dictionary that qpdf may take as the trailer says.
struct TrailerKeys {
  bool parsed = false;
  // Not parsed, and a name Encrypt stands where it was looked at.
  bool unreadable_encrypt = false;
  std::optional<Object> encrypt;  // the value of its Encrypt entry
  std::vector<ByteSpan> encrypt_names;  // where the Encrypt keys stand
  std::vector<std::size_t> sections;  // Prev and XRefStm, within the file
  std::uint64_t predictor_bytes = 0;  // what a cross-reference stream's predictors take
  std::size_t end = 0;  // of what was looked at
};

// What the predictor of one filter's parameters takes.
std::uint64_t predictor_bytes_of(const Object& parms) {
  const Dict* d = parms.as_dict();
  if (!d) return 0;
  const auto entry = [&](const char* key, std::int64_t absent) {
    const Object* v = d->get(key);
    return v && v->as_int() ? *v->as_int() : absent;
  };
  return predictor_parms_bytes(entry);
}

// What the predictors of a stream take: those of the filters that apply them (Flate and
// LZW), each filter's parameters standing at its place (one filter or one set of
// parameters counting as a list of one).
std::uint64_t predictors_bytes(const Object& filter, const Object& parms) {
  const auto applies = [](const Object& f) {
    return f.is_name("FlateDecode") || f.is_name("Fl") || f.is_name("LZWDecode") || f.is_name("LZW");
  };
  const Array filters = filter.as_array() ? *filter.as_array() : Array{filter};
  const Array each = parms.as_array() ? *parms.as_array() : Array{parms};
  std::uint64_t most = 0;
  for (std::size_t i = 0; i < std::min(filters.size(), each.size()); ++i)
    if (applies(filters[i])) most = std::max(most, predictor_bytes_of(each[i]));
  return most;
}

// The dictionary at `at`, cross-reference offsets counted from `base`. When our parser
// cannot read it (qpdf reads more leniently), any name Encrypt up to where the parse
// stopped or `end_word`, whichever is further, counts.
TrailerKeys trailer_keys(std::string_view bytes, std::size_t at, std::size_t base, std::string_view end_word) {
  TrailerKeys keys;
  Object filter, parms;  // of a cross-reference stream
  ParseBudget budget(kObjectStreamBudget);
  ObjectParser p(bytes, at, &budget);
  try {
    p.skip_space();
    if (bytes.substr(p.pos(), 2) != "<<") throw ParseFailure{"not a dictionary"};
    p = ObjectParser(bytes, p.pos() + 2, &budget);
    for (;;) {
      p.skip_space();
      if (bytes.substr(p.pos(), 2) == ">>") break;
      if (bytes.substr(p.pos(), 1) != "/") throw ParseFailure{"dictionary key is not a name"};
      const std::size_t key_at = p.pos();
      const std::string key = p.object(1).as_name()->bytes;
      const std::size_t key_end = p.pos();
      Object value = p.object(1);
      if (key == "Encrypt") {
        keys.encrypt_names.push_back({key_at, key_end - key_at});
        keys.encrypt = value.is_null() ? std::nullopt : std::optional<Object>(std::move(value));  // null is no entry
      } else if (key == "Filter" || key == "DecodeParms") {
        (key == "Filter" ? filter : parms) = std::move(value);
      } else if (key == "Prev" || key == "XRefStm") {
        const std::int64_t* off = value.as_int();
        if (off && *off >= 0 && static_cast<std::uint64_t>(*off) < bytes.size() - base)
          keys.sections.push_back(base + static_cast<std::size_t>(*off));
      }
    }
    keys.parsed = true;
    keys.end = p.pos() + 2;
    if (end_word == "stream") keys.predictor_bytes = predictors_bytes(filter, parms);
    return keys;
  } catch (const ParseFailure&) {
  } catch (const LimitFailure&) {
  } catch (const ParseBudget::Spent&) {
  }
  keys.end = std::max(std::min(p.pos(), bytes.size()), std::min(bytes.find(end_word, at), bytes.size()));
  keys.unreadable_encrypt = names_encrypt(bytes, at, keys.end);
  keys.encrypt.reset();
  keys.encrypt_names.clear();
  keys.sections.clear();
  return keys;
}

// A trailer keyword followed by a dictionary.
struct TrailerWord {
  std::size_t dict;  // where "<<" is
  bool line_start;  // the first token of its line
};

std::vector<TrailerWord> trailer_words(std::string_view bytes) {
  std::vector<TrailerWord> out;
  std::size_t skipped = 0;  // what the last word's following space and comments reached
  for (std::size_t at = bytes.find("trailer"); at != std::string_view::npos; at = bytes.find("trailer", at + 1)) {
    if (at < skipped) continue;  // inside a comment
    const std::size_t end = at + 7;
    const unsigned char before = at > 0 ? bytes[at - 1] : ' ';
    if (before == '/' || !(is_pdf_space(before) || is_pdf_delim(before))) continue;
    if (end >= bytes.size() || !(is_pdf_space(bytes[end]) || is_pdf_delim(bytes[end]))) continue;
    ObjectParser p(bytes, end);
    p.skip_space();
    skipped = p.pos();
    if (bytes.substr(p.pos(), 2) != "<<") continue;
    std::size_t b = at;
    while (b > 0 && (bytes[b - 1] == ' ' || bytes[b - 1] == '\t' || bytes[b - 1] == '\f' || bytes[b - 1] == '\0')) --b;
    out.push_back({p.pos(), b == 0 || bytes[b - 1] == '\n' || bytes[b - 1] == '\r'});
  }
  return out;
}

void add(TrailerScan& scan, const TrailerKeys& keys) {
  scan.xref_predictor_bytes = std::max(scan.xref_predictor_bytes, keys.predictor_bytes);
  scan.refused = scan.refused || keys.unreadable_encrypt || (keys.encrypt && keys.encrypt->as_dict());
  if (keys.encrypt && keys.encrypt->as_ref()) scan.refs.push_back(*keys.encrypt->as_ref());
  scan.names.insert(scan.names.end(), keys.encrypt_names.begin(), keys.encrypt_names.end());
}

}  // namespace

std::size_t pdf_header_offset(std::string_view bytes) {
  const std::size_t header = bytes.substr(0, 1024).find("%PDF-");
  return header == std::string_view::npos ? 0 : header;
}

std::optional<std::size_t> startxref_section(std::string_view bytes) {
  const std::size_t base = pdf_header_offset(bytes);
  const std::size_t from = std::max(base, bytes.size() > kStartxrefTail ? bytes.size() - kStartxrefTail : 0);
  const std::string_view tail = bytes.substr(from);
  for (std::size_t at = tail.rfind("startxref"); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : tail.rfind("startxref", at - 1)) {
    ObjectParser p(tail, at);
    if (p.word() != "startxref") continue;  // part of a longer word
    p.skip_space();
    const auto off = integer_word(p.word());
    if (!off) continue;
    if (*off <= 0 || static_cast<std::uint64_t>(*off) >= bytes.size() - base) return std::nullopt;
    return base + static_cast<std::size_t>(*off);
  }
  return std::nullopt;
}

XrefKind xref_kind_of(std::string_view bytes) {
  const auto at = startxref_section(bytes);
  if (!at) return XrefKind::Table;
  ObjectParser x(bytes, *at);
  return x.keyword("xref") ? XrefKind::Table : XrefKind::Stream;
}

bool names_encrypt(std::string_view bytes, std::size_t from, std::size_t to) {
  for (std::size_t at = bytes.find('/', from); at < to; at = bytes.find('/', at + 1)) {
    ObjectParser p(bytes, at);
    if (p.object().as_name()->bytes == "Encrypt") return true;  // a name never fails
  }
  return false;
}

TrailerScan scan_trailers(std::string_view bytes) {
  TrailerScan scan;
  const std::vector<TrailerWord> words = trailer_words(bytes);
  const std::size_t base = pdf_header_offset(bytes);
  const auto start = startxref_section(bytes);
  bool followed = start.has_value();
  std::vector<std::size_t> todo;
  if (followed) todo.push_back(*start);
  std::set<std::size_t> seen;
  std::size_t parsed = 0;  // bytes of the dictionaries read
  while (followed && !todo.empty()) {
    const std::size_t off = todo.back();
    todo.pop_back();
    if (!seen.insert(off).second) continue;
    ObjectParser p(bytes, off);
    std::size_t dict = std::string_view::npos;
    std::string_view end_word = "startxref";
    if (p.keyword("xref")) {
      auto next = std::lower_bound(words.begin(), words.end(), p.pos(),
                                   [](const TrailerWord& w, std::size_t pos) { return w.dict < pos; });
      if (next != words.end()) dict = next->dict;
    } else if (p.unsigned_int() && p.unsigned_int() && p.keyword("obj")) {
      dict = p.pos();
      end_word = "stream";
    }
    if (dict == std::string_view::npos) {
      followed = false;
      break;
    }
    const TrailerKeys keys = trailer_keys(bytes, dict, base, end_word);
    parsed += keys.end - dict;
    add(scan, keys);
    followed = keys.parsed && parsed <= bytes.size();
    todo.insert(todo.end(), keys.sections.begin(), keys.sections.end());
  }
  if (followed) return scan;
  std::size_t covered = 0;
  for (const TrailerWord& w : words) {
    if (!w.line_start || w.dict < covered) continue;
    const TrailerKeys keys = trailer_keys(bytes, w.dict, 0, "startxref");
    add(scan, keys);
    if (keys.parsed) break;  // the trailer qpdf takes
    covered = keys.end;
  }
  return scan;
}

}  // namespace velmar
