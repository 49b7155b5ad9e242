/*
 * Turns a template into the messages of a chat request. Field defaults and the user's values are
 * merged into one map, then the system and user texts are filled from it and trimmed. A
 * placeholder without a value stops the whole build, so no half-filled prompt is returned.
 */
#include "core/ai/messages.hpp"

#include <fmt/format.h>

#include "core/util/utf8.hpp"

namespace velmar {

namespace {

// Bytes of non-ASCII letters fail this test, so braces around such a word are copied as ordinary
// text.
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string_view chat_role_name(ChatRole role) {
  switch (role) {
    case ChatRole::System: return "system";
    case ChatRole::User: return "user";
    case ChatRole::Assistant: return "assistant";
  }
  return "user";
}

ValueMap template_defaults(const std::vector<TemplateField>& fields) {
  ValueMap map;
  for (const TemplateField& f : fields) {
    if (f.default_value) map.insert_or_assign(f.key, *f.default_value);
  }
  return map;
}

// One pass from left to right: inserted values are not scanned again, so a "{question}" inside a
// document stays literal. With name = Ann, "{{name}} {a b}" gives "{Ann} {a b}".
Result<std::string> fill_placeholders(std::string_view template_id, std::string_view text, const ValueMap& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, open - pos));
    std::size_t end = open + 1;
    while (end < text.size() && is_name_char(text[end])) ++end;
    // An empty name, a name cut off by the end of the text, or another character before the
    // closing brace: only the open brace is copied, and the scan goes on right behind it so that a
    // placeholder starting there is still found.
    if (end == open + 1 || end >= text.size() || text[end] != '}') {
      out.push_back('{');
      pos = open + 1;
      continue;
    }
    const std::string_view name = text.substr(open + 1, end - open - 1);
    const auto it = values.find(name);
    if (it == values.end())
      return fail(CoreError::config(fmt::format("template {}: no value for placeholder {{{}}}", template_id, name)));
    out.append(it->second);
    pos = end + 1;
  }
}

Result<std::vector<ChatMessage>> build_messages(const PromptTemplate& tmpl, const TemplateValues& values) {
  ValueMap map = template_defaults(tmpl.fields);
  // Given values override defaults even when empty, and the last of several pairs with one key
  // wins.
  for (const auto& [key, value] : values) map.insert_or_assign(key, value);
  auto system = fill_placeholders(tmpl.id, tmpl.system, map);
  if (!system) return fail(system.error());
  auto user = fill_placeholders(tmpl.id, tmpl.user, map);
  if (!user) return fail(user.error());
  std::vector<ChatMessage> out;
  if (const std::string_view s = trim(*system); !s.empty()) out.push_back({std::string(s), ChatRole::System});
  out.push_back({std::string(trim(*user)), ChatRole::User});
  return out;
}

std::string_view truncate_chars(std::string_view text, std::optional<std::size_t> limit) {
  return limit ? take_chars(text, *limit) : text;
}

}  // namespace velmar
