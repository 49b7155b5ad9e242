/*
 * Reads prompt templates from TOML and supplies the embedded set. The text is first freed of its
 * byte-order mark and CRLF line ends, then parsed, then copied field by field into a
 * PromptTemplate by a reader that stops at the first problem. Failures travel as a false result
 * with the text kept in the reader, and only parse_template turns that into an error value. Keys
 * the reader does not ask for are ignored.
 */
#include "core/ai/template.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "core/assets.hpp"
#include "core/config/settings_toml.hpp"

namespace velmar {

namespace {

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped: "a\r\nb" becomes "a\nb", while a lone CR stays.
    // Line counts do not change, so reported positions still fit the file.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// The value's kind with its article: "a string", "an integer".
std::string type_name(const toml::node& n) {
  const std::string_view name = toml_type_name(n);
  return fmt::format("{} {}", name.front() == 'a' || name.front() == 'i' ? "an" : "a", name);
}

// Reads typed values out of the parsed document; the first failure is kept as text.
class Reader {
 public:
  // Meaningful only after a method has returned false.
  std::string error;
  // Must be set before document() runs; missing() compares against it to tell the top-level table
  // from a [[fields]] entry.
  const toml::table* root = nullptr;

  // Returns false so that callers can record the error and leave in one statement; the other error
  // helpers do the same.
  bool fail_at(const toml::node& n, std::string_view what) {
    const auto& at = n.source().begin;
    error = fmt::format("{} at line {}, column {}", what, at.line, at.column);
    return false;
  }

  bool type_error(const toml::node& n, std::string_view key, std::string_view expected) {
    return fail_at(n, fmt::format("invalid type for `{}`: {}, expected {}", key, type_name(n), expected));
  }

  // A key absent from the document is reported at its first line.
  bool missing(const toml::table& t, std::string_view key) {
    if (&t == root) {
      error = fmt::format("missing field `{}` at line 1, column 1", key);
      return false;
    }
    return fail_at(t, fmt::format("missing field `{}` in the [[fields]] table", key));
  }

  bool text(const toml::table& t, std::string_view key, std::string& out) {
    const toml::node* n = t.get(key);
    if (n == nullptr) return missing(t, key);
    return optional_text(*n, key, out);
  }

  // Optional here means that the caller has already found the node; a value of another type is
  // still an error.
  bool optional_text(const toml::node& n, std::string_view key, std::string& out) {
    if (!n.is_string()) return type_error(n, key, "a string");
    out = n.as_string()->get();
    return true;
  }

  // key, label and multiline are required, default and options are not. On failure f stays partly
  // filled, which does no harm because parse_template then returns the error alone.
  bool field(const toml::node& n, TemplateField& f) {
    const toml::table* t = n.as_table();
    if (t == nullptr) return type_error(n, "fields", "a table");
    if (!text(*t, "key", f.key) || !text(*t, "label", f.label)) return false;
    const toml::node* multiline = t->get("multiline");
    if (multiline == nullptr) return missing(*t, "multiline");
    if (!multiline->is_boolean()) return type_error(*multiline, "multiline", "a boolean");
    f.multiline = multiline->as_boolean()->get();
    if (const toml::node* d = t->get("default")) {
      // The optional needs a string in it before its reference can be passed on. An absent key
      // leaves it unset, so a default of "" remains different from no default.
      f.default_value.emplace();
      if (!optional_text(*d, "default", *f.default_value)) return false;
    }
    if (const toml::node* o = t->get("options")) {
      const toml::array* a = o->as_array();
      if (a == nullptr) return type_error(*o, "options", "an array of strings");
      for (const toml::node& e : *a) {
        // The new element is filled in place; the reference holds because the vector does not grow
        // again until the next round.
        if (!optional_text(e, "options", f.options.emplace_back())) return false;
      }
    }
    return true;
  }

  bool document(const toml::table& t, PromptTemplate& p) {
    if (!text(t, "id", p.id) || !text(t, "title", p.title) || !text(t, "system", p.system) || !text(t, "user", p.user))
      return false;
    if (const toml::node* n = t.get("fields")) {
      const toml::array* a = n->as_array();
      if (a == nullptr) return type_error(*n, "fields", "an array of tables");
      for (const toml::node& e : *a) {
        if (!field(e, p.fields.emplace_back())) return false;
      }
    }
    if (const toml::node* n = t.get("max_document_chars")) {
      // A float such as 1000.0 is refused, as no conversion is made.
      if (!n->is_integer()) return type_error(*n, "max_document_chars", "a non-negative integer");
      const std::int64_t v = n->as_integer()->get();
      // Checked before the cast, since -1 would turn into a huge unsigned limit. Zero is accepted
      // and, unlike an absent key, is a real limit.
      if (v < 0) return fail_at(*n, fmt::format("invalid value for `max_document_chars`: {}, expected a non-negative integer", v));
      p.max_document_chars = static_cast<std::size_t>(v);
    }
    return true;
  }
};

}  // namespace

std::expected<PromptTemplate, std::string> parse_template(std::string_view text) {
  // Removed before parsing, so columns on the first line count from the first real character.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::string normalised = crlf_to_lf(text);
  auto table = parse_toml(normalised);
  if (!table) return std::unexpected(table.error());
  PromptTemplate p;
  Reader r;
  // The reader only borrows the table, which lives until the end of this function; the template
  // holds copies.
  r.root = &*table;
  if (!r.document(*table, p)) return std::unexpected(r.error);
  return p;
}

std::span<const TemplateFile> default_templates() {
  // Built once, on the first call, and kept for the life of the program, so the returned span
  // stays valid. Initialisation of a local static is thread-safe.
  static const auto files = [] {
    // Both array sizes must change together with this list, and each name needs an asset under
    // ai/templates.
    constexpr std::array<std::string_view, 11> names = {
        "_document_qa.toml", "official_letter.toml", "application.toml",   "explanatory_note.toml",
        "contract.toml",     "power_of_attorney.toml", "cv.toml",          "business_proposal.toml",
        "meeting_minutes.toml", "report.toml",       "press_release.toml",
    };
    std::array<TemplateFile, 11> out{};
    for (std::size_t i = 0; i < names.size(); ++i)
      out[i] = {names[i], required_asset(fmt::format("ai/templates/{}", names[i]))};
    return out;
  }();
  return files;
}

}  // namespace velmar
