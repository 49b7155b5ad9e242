/*
 * Checks how a prompt template becomes the list of chat messages to send, and how long text is
 * cut. build_messages combines given values with field defaults, fills the system and user texts,
 * trims them and drops a blank system message. The placeholder tests cover the filling step on its
 * own, including which braces are plain text and which names are errors.
 */
#include "core/ai/messages.hpp"

#include <gtest/gtest.h>

#include "core/ai/template.hpp"

namespace velmar {
namespace {

// A brace pair is a placeholder only when it directly encloses a valid name; other braces are
// ordinary text. In "{{x}}" the outer pair is copied and the inner {x} becomes 1, giving "{1}".
TEST(FillPlaceholders, ReplacesNamesAndCopiesEveryOtherBrace) {
  const ValueMap values = {{"name", "Ali"}, {"x", "1"}, {"v", "{x}"}};
  const std::pair<std::string, std::string> ok[] = {
      {"Dear {name}!", "Dear Ali!"},
      {"{{x}}", "{1}"},
      {"{} and { name }", "{} and { name }"},
      {"{na-me}", "{na-me}"},
      {"{name", "{name"},
      {"}{", "}{"},
      {"{x}{x}{", "11{"},
      {"{v}", "{x}"},  // a value is never filled again
      {"{{name}", "{Ali"},
      {"", ""},
  };
  for (const auto& [text, want] : ok) {
    auto got = fill_placeholders("t", text, values);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error();
    EXPECT_EQ(*got, want) << text;
  }
  // A well-formed name without a value is an error, not literal text. Names are case-sensitive, so
  // {Name} fails although "name" has a value.
  const std::pair<std::string, std::string> missing[] = {
      {"{Name}", "configuration error: template official_letter: no value for placeholder {Name}"},
      {"ok {name} {y}", "configuration error: template official_letter: no value for placeholder {y}"},
  };
  for (const auto& [text, want] : missing) {
    auto got = fill_placeholders("official_letter", text, values);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_TRUE(got.error().is(CoreError::Kind::Config));
    EXPECT_EQ(got.error().message(), want);
  }
}

PromptTemplate contract_like() {
  PromptTemplate t;
  t.id = "c";
  t.system = "  \n";
  t.user = "\n Type: {contract_type}; extra: {extra}\n\n";
  // The field extra is declared twice, first without a default and then with one, to show that the
  // later default is used.
  t.fields = {{"contract_type", "Type", false, "Xizmat ko'rsatish shartnomasi", {}},
              {"extra", "Extra", true, std::nullopt, {}},
              {"extra", "Extra again", true, "later default", {}}};
  return t;
}

TEST(BuildMessages, DefaultsGivenValuesAndTrimming) {
  const PromptTemplate t = contract_like();
  auto defaults_only = build_messages(t, {});
  ASSERT_TRUE(defaults_only.has_value());
  EXPECT_EQ(*defaults_only,
            (std::vector<ChatMessage>{{"Type: Xizmat ko'rsatish shartnomasi; extra: later default", ChatRole::User}}));

  // A given value beats the default, the last of two values for one name wins, and a name the
  // template does not use is ignored.
  auto given = build_messages(t, {{"contract_type", "first"}, {"unused", "x"}, {"contract_type", "Ijara"}});
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->back().content, "Type: Ijara; extra: later default");

  PromptTemplate with_system = t;
  // Trimming covers Unicode spaces such as U+00A0 and U+2003, not just ASCII ones. The user
  // message is kept even when nothing is left of it; only a blank system message is dropped.
  with_system.system = "\u00A0Role in {contract_type}.\n";
  with_system.user = "{extra}";
  auto two = build_messages(with_system, {{"extra", " \u2003 "}});
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, (std::vector<ChatMessage>{{"Role in Xizmat ko'rsatish shartnomasi.", ChatRole::System},
                                            {"", ChatRole::User}}));
}

TEST(BuildMessages, SystemBlankAfterFillingGivesOnlyTheUserMessage) {
  PromptTemplate t = contract_like();
  // "{extra}" itself is not blank, so the check has to come after filling.
  t.system = "{extra}";
  auto m = build_messages(t, {{"extra", "\n\t"}});
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ(m->front().role, ChatRole::User);
}

TEST(BuildMessages, MissingValueFailsNamingTemplateAndPlaceholder) {
  PromptTemplate t = contract_like();
  t.user = "{sender}";
  auto m = build_messages(t, {});
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "configuration error: template c: no value for placeholder {sender}");
}

TEST(TruncateChars, CountsCharactersNotBytes) {
  std::string cyrillic;
  for (int i = 0; i < 100000; ++i) cyrillic += "ж";
  // Each ж takes two bytes in UTF-8, so 60000 characters are 120000 bytes. The result points into
  // the source string, which must outlive it.
  const std::string_view cut = truncate_chars(cyrillic, 60000);
  EXPECT_EQ(cut.size(), 120000u);
  EXPECT_EQ(cut.data(), cyrillic.data());  // a view, not a copy
  EXPECT_EQ(truncate_chars(cyrillic, 0), "");
  EXPECT_EQ(truncate_chars(cyrillic, std::nullopt).size(), cyrillic.size());
  // The emoji is four bytes but counts as one character and is never split.
  EXPECT_EQ(truncate_chars("ab🙂c", 3), "ab🙂");
  EXPECT_EQ(truncate_chars("ab", 5), "ab");
}

}  // namespace
}  // namespace velmar
