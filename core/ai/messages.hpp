// Turning a template and the user's values into chat messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ai/template.hpp"
#include "core/error.hpp"

namespace velmar {

enum class ChatRole : std::uint8_t { System = 0, User = 1, Assistant = 2 };

// "system", "user" or "assistant".
std::string_view chat_role_name(ChatRole role);

struct ChatMessage {
  std::string content;
  ChatRole role = ChatRole::User;

  bool operator==(const ChatMessage&) const = default;
};

using ValueMap = std::map<std::string, std::string, std::less<>>;
using TemplateValues = std::vector<std::pair<std::string, std::string>>;

// The fields' defaults by key; a later field with the same key wins.
ValueMap template_defaults(const std::vector<TemplateField>& fields);

// Replaces every {name} (ASCII letters, digits, underscores) by its value; every other
// brace is copied. A name without a value fails with Config naming the template.
Result<std::string> fill_placeholders(std::string_view template_id, std::string_view text, const ValueMap& values);

// Defaults, then the given pairs in order; the filled, trimmed system text as a System
// message when not empty, then always the User message.
Result<std::vector<ChatMessage>> build_messages(const PromptTemplate& tmpl, const TemplateValues& values);

// The longest prefix of at most `limit` characters; the whole text without a limit.
std::string_view truncate_chars(std::string_view text, std::optional<std::size_t> limit);

}  // namespace velmar
