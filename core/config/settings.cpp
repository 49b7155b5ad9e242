/*
 * Turns TOML text into a Settings value and back. Loading parses the embedded defaults, lays the
 * user's file over them key by key, and has read_settings check the merged table with one Reader
 * that carries the key path for error messages. Saving goes through write_settings, which writes
 * the settings in a fixed form. save_changes joins both ways: under a lock it compares the file, a
 * base state and the present settings, and merges them. Texts travel beside the parsed tables
 * because float values are read again from their source text.
 */
#include "core/config/settings.hpp"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "core/assets.hpp"
#include "core/config/settings_toml.hpp"
#include "core/util/fs.hpp"
#include "core/util/merge.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

std::string_view default_settings_text() { return required_asset("config/default_settings.toml"); }

// ---------------------------------------------------------------------------
// Number and string forms

namespace {

// Adds ".0" to a number written without fraction or exponent.
std::string with_point(std::string s) {
  // A sign and digits alone would be read back as a TOML integer: 1 becomes 1.0, while 0.5, 1e+20,
  // inf and nan hold other characters and stay as they are.
  if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
  return s;
}

std::string float_text(double v) { return with_point(fmt::format("{}", v)); }
// Its own overload, since the shortest form depends on the type: 0.7f gives 0.7 here but
// 0.699999988079071 once widened to double.
std::string float_text(float v) { return with_point(fmt::format("{}", v)); }

// The reader's description of a string: its text in double quotes, with quotes,
// backslashes and control characters escaped.
std::string quoted_for_message(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(ch);
    }
  }
  out += '"';
  return out;
}

std::string describe(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: return "string " + quoted_for_message(quoted_excerpt(n.as_string()->get()));
    case toml::node_type::integer: return fmt::format("integer `{}`", n.as_integer()->get());
    case toml::node_type::floating_point: return fmt::format("floating point `{}`", float_text(n.as_floating_point()->get()));
    case toml::node_type::boolean: return fmt::format("boolean `{}`", n.as_boolean()->get());
    case toml::node_type::array: return "sequence";
    case toml::node_type::table: return "map";
    default: {
      std::ostringstream os;
      n.visit([&](const auto& v) { os << v; });
      return fmt::format("date-time `{}`", os.str());
    }
  }
}

// ---------------------------------------------------------------------------
// Typed reading

class Reader {
 public:
  // The error methods store the message, with the key path as it stands at that moment, and return
  // false so that a field reader can fail in one statement.
  bool type_error(const toml::node& n, std::string_view expected) {
    error = fmt::format("invalid type: {}, expected {}\n", describe(n), expected) + location();
    return false;
  }
  bool value_error(const toml::node& n, std::string_view expected) {
    error = fmt::format("invalid value: {}, expected {}\n", describe(n), expected) + location();
    return false;
  }
  bool missing(std::string_view key) {
    error = fmt::format("missing field `{}`\n", key) + location();
    return false;
  }

  // Pairs with pop on success. After a failure nothing pops: the message already holds the path,
  // and the Reader is not used again.
  void push(std::string_view key) { path_.emplace_back(key); }
  void pop() { path_.pop_back(); }

  std::string error;
  TomlSources sources;

 private:
  std::string location() const {
    if (path_.empty()) return {};
    return fmt::format("in `{}`\n", fmt::join(path_, "."));
  }
  std::vector<std::string> path_;
};

using FieldReader = std::function<bool(Reader&, const toml::node&)>;

struct Field {
  std::string_view key;
  FieldReader read;
  bool required = true;
};

// Keys in byte order; unknown keys skipped; then required fields in declaration order.
bool read_record(Reader& r, const toml::node& node, std::string_view record, std::initializer_list<Field> fields) {
  const toml::table* t = node.as_table();
  if (t == nullptr) return r.type_error(node, fmt::format("struct {}", record));
  // Tracks fields by their position in the list. A wrong value ends the walk at once, so it is
  // reported ahead of a missing field, even one declared earlier.
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, value] : *t) {
    std::size_t i = 0;
    for (const Field& f : fields) {
      if (f.key == key.str()) {
        r.push(key.str());
        if (!f.read(r, value)) return false;
        r.pop();
        seen[i] = true;
        break;
      }
      ++i;
    }
  }
  std::size_t i = 0;
  for (const Field& f : fields) {
    // The missing key is not on the path here: without dpi the message is "missing field `dpi`"
    // and then "in `ocr`".
    if (!seen[i++] && f.required) return r.missing(f.key);
  }
  return true;
}

FieldReader text(std::string& out) {
  // Like the other readers below, the lambda keeps a reference to its target, so it must be called
  // while that object lives; read_record does so before its field list goes away.
  return [&out](Reader& r, const toml::node& n) {
    if (!n.is_string()) return r.type_error(n, "a string");
    out = n.as_string()->get();
    return true;
  };
}

FieldReader optional_text(std::optional<std::string>& out) {
  return [&out](Reader& r, const toml::node& n) {
    if (!n.is_string()) return r.type_error(n, "a string");
    out = n.as_string()->get();
    return true;
  };
}

FieldReader text_list(std::vector<std::string>& out) {
  return [&out](Reader& r, const toml::node& n) {
    const toml::array* a = n.as_array();
    if (a == nullptr) return r.type_error(n, "a sequence");
    std::vector<std::string> items;
    for (const toml::node& e : *a) {
      if (!e.is_string()) return r.type_error(e, "a string");
      items.push_back(e.as_string()->get());
    }
    out = std::move(items);
    return true;
  };
}

template <class T>
FieldReader unsigned_int(T& out, std::string_view word) {
  return [&out, word](Reader& r, const toml::node& n) {
    if (!n.is_integer()) return r.type_error(n, word);
    const std::int64_t v = n.as_integer()->get();
    // The sign is tested first, since -1 cast to 64 bits unsigned would pass as the largest u64.
    // For a u32, 4294967295 is taken and 4294967296 gives a value error, not a type error.
    if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return r.value_error(n, word);
    out = static_cast<T>(v);
    return true;
  };
}

// Nearest float, keeping the sign; beyond the float range the value is infinite.
float to_float(double d) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  // The largest float is 0x1.fffffep127; 0x1.ffffffp127 is the midpoint between it and 2^128, from
  // which rounding to nearest gives infinity. Catching these values first avoids casting a double
  // beyond the float range, which C++ leaves undefined. So 1e39 gives infinity and -1e39 minus
  // infinity; NaN and infinite input go to the cast.
  if (std::isfinite(d) && std::fabs(d) >= 0x1.ffffffp127) return d > 0 ? inf : -inf;
  return static_cast<float>(d);
}

// The float nearest to the number as written in its source text, rounded once;
// nothing when the text is not at hand or the token is not a plain decimal number.
std::optional<float> float_from_source(const toml::node& n, const TomlSources& sources) {
  // Going from text to double and then to float rounds twice, and a value close to the midpoint of
  // two floats can end on the wrong one. This finds the number again by the line and column toml++
  // recorded. When that fails the result is nullopt, and float32 narrows the parsed double
  // instead.
  const toml::source_region& at = n.source();
  if (at.path == nullptr || at.begin.line == 0 || at.begin.column == 0) return std::nullopt;
  const auto text = sources.find(*at.path);
  if (text == sources.end()) return std::nullopt;
  std::string_view rest = text->second;
  for (toml::source_index l = 1; l < at.begin.line; ++l) {
    const auto nl = rest.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(nl + 1);
  }
  // The column counts characters from 1, not bytes, so a quoted key with multi-byte letters before
  // the number still leads to its first digit or sign.
  rest.remove_prefix(take_chars(rest.substr(0, rest.find('\n')), at.begin.column - 1).size());
  // from_chars takes a leading minus but no plus.
  if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
  std::string token;
  for (char c : rest) {
    // TOML allows underscores between digits: 1_000.5 followed by a space and a comment gives the
    // token 1000.5, ended by the space.
    if (c == '_') continue;
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') break;
    token.push_back(c);
  }
  float f = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), f, std::chars_format::general);
  // An inf or nan leaves an empty token or a bare sign, and 1e39 is out of range; each fails here,
  // and to_float handles them from the double.
  if (ec != std::errc{} || end != token.data() + token.size()) return std::nullopt;
  return f;
}

FieldReader float32(float& out) {
  return [&out](Reader& r, const toml::node& n) {
    if (n.is_floating_point()) out = float_from_source(n, r.sources).value_or(to_float(n.as_floating_point()->get()));
    else if (n.is_integer()) out = static_cast<float>(n.as_integer()->get());
    else return r.type_error(n, "f32");
    return true;
  };
}

FieldReader ocr_settings(OcrSettings& o) {
  return [&o](Reader& r, const toml::node& n) {
    return read_record(r, n, "OcrSettings",
                       {{"languages", text_list(o.languages)}, {"variant", text(o.variant)}, {"dpi", unsigned_int(o.dpi, "u32")}});
  };
}

FieldReader model_sources(std::vector<ModelSource>& out) {
  return [&out](Reader& r, const toml::node& n) {
    const toml::array* a = n.as_array();
    if (a == nullptr) return r.type_error(n, "a sequence");
    std::vector<ModelSource> items;
    for (const toml::node& e : *a) {
      ModelSource s;
      if (!read_record(r, e, "ModelSource",
                       {{"name", text(s.name)}, {"variant", text(s.variant)}, {"url_template", text(s.url_template)}}))
        return false;
      items.push_back(std::move(s));
    }
    out = std::move(items);
    return true;
  };
}

FieldReader model_settings(ModelSettings& m) {
  return [&m](Reader& r, const toml::node& n) {
    return read_record(r, n, "ModelSettings",
                       {{"catalog_url", optional_text(m.catalog_url), false},
                        {"sources", model_sources(m.sources)},
                        {"pdfium_release_url", text(m.pdfium_release_url)}});
  };
}

FieldReader ai_settings(AiSettings& a) {
  return [&a](Reader& r, const toml::node& n) {
    return read_record(r, n, "AiSettings",
                       {{"provider", text(a.provider)},
                        {"base_url", text(a.base_url)},
                        {"model", text(a.model)},
                        {"max_tokens", unsigned_int(a.max_tokens, "u32")},
                        {"temperature", float32(a.temperature)},
                        {"local_base_url", text(a.local_base_url)},
                        {"local_model", text(a.local_model)}});
  };
}

FieldReader translate_settings(TranslateSettings& t) {
  return [&t](Reader& r, const toml::node& n) {
    return read_record(r, n, "TranslateSettings",
                       {{"base_url", text(t.base_url)},
                        {"translate_path", text(t.translate_path)},
                        {"default_source", text(t.default_source)},
                        {"default_target", text(t.default_target)},
                        {"result_case", text(t.result_case)},
                        {"chunk_chars", unsigned_int(t.chunk_chars, "usize")},
                        {"parallel_requests", unsigned_int(t.parallel_requests, "usize")},
                        {"timeout_secs", unsigned_int(t.timeout_secs, "u64")}});
  };
}

FieldReader tool_settings(ToolSettings& t) {
  return [&t](Reader& r, const toml::node& n) {
    return read_record(r, n, "ToolSettings", {{"soffice_path", optional_text(t.soffice_path), false}});
  };
}

FieldReader update_settings(UpdateSettings& u) {
  return [&u](Reader& r, const toml::node& n) {
    return read_record(r, n, "UpdateSettings",
                       {{"manifest_url", text(u.manifest_url)},
                        {"download_page", text(u.download_page)},
                        {"check_interval_hours", unsigned_int(u.check_interval_hours, "u64")}});
  };
}

}  // namespace

std::expected<Settings, std::string> read_settings(const toml::table& table, const TomlSources& sources) {
  // s is filled in place through references held by the field readers, and dropped on failure, so
  // callers see no half-read settings. The first fault ends the reading.
  Settings s;
  Reader r;
  r.sources = sources;
  if (!read_record(r, table, "Settings",
                   {{"ui_language", text(s.ui_language)},
                    {"ocr", ocr_settings(s.ocr)},
                    {"models", model_settings(s.models)},
                    {"ai", ai_settings(s.ai)},
                    {"translate", translate_settings(s.translate)},
                    {"tools", tool_settings(s.tools)},
                    {"updates", update_settings(s.updates)}}))
    return std::unexpected(std::move(r.error));
  return s;
}

// ---------------------------------------------------------------------------
// Parsing and merging

std::string_view toml_type_name(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    default: return "date-time";
  }
}

std::expected<toml::table, std::string> parse_toml(std::string_view text, std::string_view source_name) {
  // source_name stays with the parsed nodes, where float_from_source looks it up.
  try {
    return toml::parse(text, source_name);
  } catch (const toml::parse_error& e) {
    const auto line_no = e.source().begin.line;
    const auto column = e.source().begin.column;
    // The excerpt: the failing line with a caret under the column.
    std::string_view rest = text;
    for (std::size_t l = 1; l < line_no && !rest.empty(); ++l) {
      auto nl = rest.find('\n');
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    }
    std::string_view line = rest.substr(0, rest.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string number = fmt::format("{}", line_no);
    const std::string pad(number.size(), ' ');
    // A long line is shown as the piece around the column, the caret kept under it.
    const std::string whole = utf8_lossy(line);
    // at is the caret's place counted from 0, held to the line's end by counting the characters
    // really taken.
    const std::size_t at = column > 0 ? char_count(take_chars(whole, column - 1)) : 0;
    // from is where the shown piece starts. Column 5 gives at 4, from 0 and four spaces before the
    // caret. Were kMaxQuotedChars 100, column 121 would give at 120, from 70 and 51 spaces: 50 for
    // the characters shown and one for the leading ellipsis.
    const std::size_t from = at > kMaxQuotedChars / 2 ? at - kMaxQuotedChars / 2 : 0;
    const std::string lead = from > 0 ? "\xE2\x80\xA6" : "";
    const std::string shown = lead + quoted_excerpt(std::string_view(whole).substr(char_offset(whole, from)));
    return std::unexpected(fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}\n", line_no, column,
                                       pad, number, shown, pad, std::string(at - from + (from > 0), ' '),
                                       quoted_excerpt(utf8_lossy(e.description()))));
  }
}

void merge_toml_tables(toml::table& base, toml::table&& overlay) {
  // Tables merge key by key: a user file with just dpi under [ocr] keeps the default languages and
  // variant. Anything else is replaced whole, so a user's models.sources list takes the place of
  // the default one. A value of the wrong type also replaces the default and is left for
  // read_settings to report.
  for (auto&& [key, value] : overlay) {
    toml::node* existing = base.get(key.str());
    if (existing != nullptr && existing->is_table() && value.is_table()) {
      merge_toml_tables(*existing->as_table(), std::move(*value.as_table()));
      continue;
    }
    value.visit([&, &k = key](auto&& v) { base.insert_or_assign(k, std::move(v)); });
  }
}

// ---------------------------------------------------------------------------
// Loading and saving

namespace {

// Each name goes to parse_toml and again into the sources given to read_settings. If the two
// differed, float_from_source would find no text and floats would be rounded by way of double.
constexpr std::string_view kDefaultsSource = "defaults";
constexpr std::string_view kUserSource = "settings.toml";
constexpr std::string_view kMineSource = "this run";

// An entry of a TOML array, equal to another of the same type and value.
struct ArrayEntry {
  const toml::node* node;
  bool operator==(const ArrayEntry& other) const {
    return toml::node_view<const toml::node>(*node) == toml::node_view<const toml::node>(*other.node);
  }
};

std::vector<ArrayEntry> array_entries(const toml::array& array) {
  std::vector<ArrayEntry> entries;
  for (const toml::node& n : array) entries.push_back({&n});
  return entries;
}

// `disk` with the entries `mine` added since `base` and without those it removed.
toml::array merged_array(const toml::array& disk, const toml::array& base, const toml::array& mine) {
  // Built apart because the entries point into the arrays being merged. Entries compare whole:
  // changing the url_template of one models.sources entry counts as removing the old entry and
  // adding a new one.
  toml::array out;
  for (const ArrayEntry& e : merged_list(array_entries(disk), array_entries(base), array_entries(mine), ListOrder::Kept))
    e.node->visit([&out](const auto& v) { out.push_back(v); });
  return out;
}

// Moves into `disk` every value of `mine` that differs from `base` (tables compared key
// by key, arrays entry by entry, other values whole) and drops what `mine` no longer has
// of `base`.
void apply_changes(toml::table& disk, const toml::table& base, toml::table& mine) {
  // With base dpi 300 and mine 400, the file gets 400 whatever it held. With base and mine both
  // 300 and 200 in the file, 200 stays, as another run may have written it.
  for (auto&& [key, value] : mine) {
    const toml::node* before = base.get(key.str());
    toml::node* there = disk.get(key.str());
    if (before != nullptr && before->is_table() && value.is_table() && there != nullptr && there->is_table()) {
      apply_changes(*there->as_table(), *before->as_table(), *value.as_table());
      continue;
    }
    if (before != nullptr && before->is_array() && value.is_array() && there != nullptr && there->is_array()) {
      *there->as_array() = merged_array(*there->as_array(), *before->as_array(), *value.as_array());
      continue;
    }
    if (before == nullptr || toml::node_view<const toml::node>(*before) != toml::node_view<const toml::node>(value))
      value.visit([&, &k = key](auto&& v) { disk.insert_or_assign(k, std::move(v)); });
  }
  // Covers optional keys: a catalog_url present in base and cleared in mine is erased from the
  // file's table. The moves above leave the keys of mine in place, so contains still finds them.
  for (auto&& [key, value] : base)
    if (!mine.contains(key.str())) disk.erase(key.str());
}

}  // namespace

Settings Settings::embedded_defaults() {
  auto table = parse_toml(default_settings_text(), kDefaultsSource);
  std::expected<Settings, std::string> s =
      table ? read_settings(*table, {{std::string(kDefaultsSource), default_settings_text()}}) : std::unexpected(table.error());
  if (!s) {
    std::fprintf(stderr, "embedded default settings are valid: %s\n", s.error().c_str());
    std::abort();
  }
  return *std::move(s);
}

Result<Settings> Settings::parse_merged(std::string_view text) {
  // The byte order mark goes before parsing, and the same shortened text goes to read_settings, so
  // the recorded columns fit it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto base = parse_toml(default_settings_text(), kDefaultsSource);
  if (!base) return fail(CoreError::config(base.error()));
  auto overlay = parse_toml(text, kUserSource);
  if (!overlay) return fail(CoreError::config(overlay.error()));
  // Since the defaults lie underneath, a short or empty file still gives complete settings. A
  // missing field can still come from an entry of the user's models.sources, as lists are not
  // merged.
  merge_toml_tables(*base, std::move(*overlay));
  // Nodes keep their source name and position through the merge, so the reader needs both texts.
  auto s = read_settings(*base, {{std::string(kDefaultsSource), default_settings_text()}, {std::string(kUserSource), text}});
  if (!s) return fail(CoreError::config(s.error()));
  return *std::move(s);
}

Result<Settings> Settings::load(const AppPaths& paths) { return load_from(paths.settings_file()); }

Result<Settings> Settings::load_from(const fs::path& path) {
  std::error_code ec;
  // status follows links and sets ec when nothing is there, so a missing file, or a link that
  // leads nowhere, gives the defaults. Other errors are returned, so that an unreachable file is
  // not taken for a first start.
  [[maybe_unused]] const fs::file_status st = fs::status(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return embedded_defaults();
    return fail(CoreError::io(path, ec));
  }
  // A link is followed (the user may keep the file elsewhere); a pipe or device at its end is refused.
  auto bytes = read_own_text_file(path, OwnFileLinks::Follow);
  if (!bytes) return fail(bytes.error());
  return parse_merged(*bytes);
}

Status Settings::save(const AppPaths& paths) const {
  const std::string text = write_settings(*this);
  std::error_code ec;
  // A settings file that is a link stays one: the file it leads to (through a
  // chain of links, as deep as the system follows) is replaced.
  fs::path path = paths.settings_file();
  for (int hops = 0; fs::is_symlink(path, ec); ++hops) {
    // Ends a loop of links, such as one that points to itself.
    if (hops == 40) return fail(CoreError::io(path, std::make_error_code(std::errc::too_many_symbolic_link_levels)));
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) return fail(CoreError::io(path, ec));
    // A relative target counts from the folder of the link, not the working folder.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  // A file that does not load is kept as a backup: copied, or moved aside when it
  // cannot even be read (a move needs no read access).
  if (fs::is_regular_file(path, ec) && !load_from(path)) {
    // The backup lies beside the real file, so settings.toml gives settings.toml.bak. If both the
    // copy and the move fail, the save ends here, before the write that would replace the file.
    fs::path backup = path;
    backup += ".bak";
    if (auto copied = copy_file_atomic(path, backup); !copied && ::rename(path.c_str(), backup.c_str()) != 0)
      return fail(copied.error());
  }
  return write_file_atomic(path, text);
}

Result<Settings> Settings::save_changes(const AppPaths& paths, const Settings& base) const {
  // Kept until the return, so that reading, merging and writing are one step to other runs that
  // take the lock; without it two runs could read the same file and the later write would undo the
  // earlier one. It is a separate file because save replaces settings.toml.
  auto lock = take_file_lock(paths.config_dir / ".settings.toml.lock");
  if (!lock) return fail(lock.error());
  Settings merged = *this;
  // A file that does not load is set aside by save(); this run's settings replace it.
  if (auto disk = load(paths); disk && *disk != base && *this != base) {
    // Reached when both sides moved away from base. A missing file loads as the defaults, so it
    // takes part as well. All three are written out afresh in one fixed form, so equal settings
    // give equal nodes, and both strings stay alive for the float reading below.
    const std::string disk_text = write_settings(*disk), mine_text = write_settings(*this);
    auto disk_table = parse_toml(disk_text, kUserSource);
    auto base_table = parse_toml(write_settings(base));
    auto mine_table = parse_toml(mine_text, kMineSource);
    if (!disk_table || !base_table || !mine_table) return fail(CoreError::config("settings cannot be merged"));
    apply_changes(*disk_table, *base_table, *mine_table);
    // Values moved in from this run still name it as their source, hence both texts. Reading again
    // checks the merged table as strictly as a loaded file.
    auto read = read_settings(*disk_table, {{std::string(kUserSource), disk_text}, {std::string(kMineSource), mine_text}});
    if (!read) return fail(CoreError::config(read.error()));
    merged = *std::move(read);
  } else if (disk && *this == base) {
    merged = *std::move(disk);  // nothing changed here: the file's settings stand
  }
  if (auto s = merged.save(paths); !s) return fail(s.error());
  return merged;
}

// ---------------------------------------------------------------------------
// Writing

std::string toml_string(std::string_view raw) {
  const std::string text = utf8_lossy(raw);
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", c);
        else out.push_back(ch);
    }
  }
  out += '"';
  return out;
}

namespace {

std::string text_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += toml_string(items[i]);
  }
  return out + "]";
}

void key_line(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += " = ";
  out += value;
  out += '\n';
}

}  // namespace

std::string write_settings(const Settings& s) {
  std::string out;
  // Must precede the first header, since TOML puts the keys after a header into that table.
  key_line(out, "ui_language", toml_string(s.ui_language));

  out += "\n[ocr]\n";
  key_line(out, "languages", text_array(s.ocr.languages));
  key_line(out, "variant", toml_string(s.ocr.variant));
  key_line(out, "dpi", fmt::format("{}", s.ocr.dpi));

  out += "\n[models]\n";
  if (s.models.catalog_url) key_line(out, "catalog_url", toml_string(*s.models.catalog_url));
  // sources is a required field, so an empty list needs this line. With entries it is left out,
  // because the key and [[models.sources]] together would define it twice.
  if (s.models.sources.empty()) key_line(out, "sources", "[]");
  // Has to come before the [[models.sources]] blocks, or it would belong to the last of them.
  key_line(out, "pdfium_release_url", toml_string(s.models.pdfium_release_url));
  for (const ModelSource& src : s.models.sources) {
    out += "\n[[models.sources]]\n";
    key_line(out, "name", toml_string(src.name));
    key_line(out, "variant", toml_string(src.variant));
    key_line(out, "url_template", toml_string(src.url_template));
  }

  out += "\n[ai]\n";
  key_line(out, "provider", toml_string(s.ai.provider));
  key_line(out, "base_url", toml_string(s.ai.base_url));
  key_line(out, "model", toml_string(s.ai.model));
  key_line(out, "max_tokens", fmt::format("{}", s.ai.max_tokens));
  key_line(out, "temperature", float_text(s.ai.temperature));
  key_line(out, "local_base_url", toml_string(s.ai.local_base_url));
  key_line(out, "local_model", toml_string(s.ai.local_model));

  out += "\n[translate]\n";
  key_line(out, "base_url", toml_string(s.translate.base_url));
  key_line(out, "translate_path", toml_string(s.translate.translate_path));
  key_line(out, "default_source", toml_string(s.translate.default_source));
  key_line(out, "default_target", toml_string(s.translate.default_target));
  key_line(out, "result_case", toml_string(s.translate.result_case));
  key_line(out, "chunk_chars", fmt::format("{}", s.translate.chunk_chars));
  key_line(out, "parallel_requests", fmt::format("{}", s.translate.parallel_requests));
  key_line(out, "timeout_secs", fmt::format("{}", s.translate.timeout_secs));

  // The header is written even without a path beneath it: tools is required in read_settings, and
  // the empty table satisfies that.
  out += "\n[tools]\n";
  if (s.tools.soffice_path) key_line(out, "soffice_path", toml_string(*s.tools.soffice_path));

  out += "\n[updates]\n";
  key_line(out, "manifest_url", toml_string(s.updates.manifest_url));
  key_line(out, "download_page", toml_string(s.updates.download_page));
  key_line(out, "check_interval_hours", fmt::format("{}", s.updates.check_interval_hours));
  return out;
}

}  // namespace velmar
