#include "core/ai/template.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/ai/messages.hpp"

namespace velmar {
namespace {

// The names of every {name} in the text.
std::set<std::string> placeholders(const std::string& text) {
  std::set<std::string> out;
  for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
    const std::size_t close = text.find_first_not_of(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_", open + 1);
    if (close != std::string::npos && close > open + 1 && text[close] == '}') out.insert(text.substr(open + 1, close - open - 1));
  }
  return out;
}

PromptTemplate parse_ok(std::string_view text) {
  auto t = parse_template(text);
  EXPECT_TRUE(t.has_value()) << t.error();
  return t.value_or(PromptTemplate{});
}

TEST(EmbeddedTemplates, ElevenInOrderWithTheirIdsAndTitles) {
  const std::tuple<std::string_view, std::string_view, std::string_view> want[] = {
      {"_document_qa.toml", "document_qa", "Hujjat bo'yicha savol-javob / Document Q&A"},
      {"official_letter.toml", "official_letter", "Rasmiy xat / Official letter"},
      {"application.toml", "application", "Ariza / Application"},
      {"explanatory_note.toml", "explanatory_note", "Tushuntirish xati / Explanatory note"},
      {"contract.toml", "contract", "Shartnoma / Contract"},
      {"power_of_attorney.toml", "power_of_attorney", "Ishonchnoma / Power of attorney"},
      {"cv.toml", "cv", "Rezyume (CV) / Resume"},
      {"business_proposal.toml", "business_proposal", "Tijoriy taklif / Business proposal"},
      {"meeting_minutes.toml", "meeting_minutes", "Bayonnoma / Meeting minutes"},
      {"report.toml", "report", "Hisobot / Report"},
      {"press_release.toml", "press_release", "Press-reliz / Press release"},
  };
  const auto files = default_templates();
  ASSERT_EQ(files.size(), std::size(want));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [name, id, title] = want[i];
    EXPECT_EQ(files[i].name, name);
    const PromptTemplate t = parse_ok(files[i].text);
    EXPECT_EQ(t.id, id);
    EXPECT_EQ(t.title, title);
    EXPECT_EQ(t.max_document_chars.has_value(), i == 0) << id;
  }
}

TEST(EmbeddedTemplates, DocumentQaTextsAndLimit) {
  const PromptTemplate t = parse_ok(default_templates()[0].text);
  EXPECT_EQ(t.max_document_chars, 60000u);
  EXPECT_TRUE(t.fields.empty());
  EXPECT_EQ(t.user, "<document>\n{document}\n</document>\n\nQuestion: {question}\n");
  EXPECT_TRUE(t.system.starts_with("You are a careful document assistant inside Velmar Dazezaz (velmar.uz).\n"
                                   "Answer questions strictly using the document provided by the user.\n\nRules:\n"));
  EXPECT_TRUE(t.system.ends_with("tables only when they help.\n"));
}

TEST(EmbeddedTemplates, WriterTemplatesShareTheirShape) {
  const std::string line2 =
      "Write the complete document in {language}. For Uzbek use the official Latin alphabet with correct "
      "o\u02BB and g\u02BB letters unless Cyrillic is requested; for Karakalpak use the Karakalpak Latin alphabet.";
  for (const TemplateFile& f : default_templates().subspan(1)) {
    SCOPED_TRACE(f.name);
    const PromptTemplate t = parse_ok(f.text);
    ASSERT_GE(t.fields.size(), 3u);
    const TemplateField& language = t.fields.front();
    EXPECT_EQ(language.key, "language");
    EXPECT_EQ(language.label, "Til / Language");
    EXPECT_FALSE(language.multiline);
    EXPECT_EQ(language.default_value, "O'zbek (lotin)");
    EXPECT_EQ(language.options,
              (std::vector<std::string>{"O'zbek (lotin)", "O'zbek (kirill)", "Qoraqalpoq", "Русский", "English"}));
    const TemplateField& extra = t.fields.back();
    EXPECT_EQ(extra.key, "extra");
    EXPECT_EQ(extra.label, "Qo'shimcha talablar / Extra requirements");
    EXPECT_TRUE(extra.multiline);
    EXPECT_EQ(extra.default_value, "");

    // Role, then the language line, then an empty line; one line break at the end.
    const auto first_nl = t.system.find('\n');
    EXPECT_EQ(t.system.substr(first_nl + 1, line2.size() + 2), line2 + "\n\n");
    EXPECT_TRUE(t.system.ends_with(".\n") && !t.system.ends_with("\n\n"));
    EXPECT_EQ(placeholders(t.system), std::set<std::string>{"language"});

    std::set<std::string> keys;
    for (const TemplateField& fld : t.fields) keys.insert(fld.key);
    EXPECT_EQ(keys.size(), t.fields.size()) << "keys are unique";
    std::set<std::string> used = placeholders(t.user);
    used.insert("language");
    EXPECT_EQ(used, keys) << "every placeholder is a field key and every field is used";
    EXPECT_TRUE(t.user.ends_with("\nAdditional requirements: {extra}\n"));
  }
}

// What the writer screen passes: each field's default, else its first option, else "".
TEST(EmbeddedTemplates, BuildMessagesSucceedsWithTheFormsStartingValues) {
  for (const TemplateFile& f : default_templates()) {
    SCOPED_TRACE(f.name);
    const PromptTemplate t = parse_ok(f.text);
    TemplateValues values;
    for (const TemplateField& fld : t.fields)
      values.emplace_back(fld.key, fld.default_value.value_or(fld.options.empty() ? "" : fld.options.front()));
    if (t.id == "document_qa") values = {{"document", "text"}, {"question", "why?"}};
    auto m = build_messages(t, values);
    ASSERT_TRUE(m.has_value()) << m.error();
    ASSERT_EQ(m->size(), 2u);
    EXPECT_EQ((*m)[0].role, ChatRole::System);
    EXPECT_EQ((*m)[1].role, ChatRole::User);
    EXPECT_EQ((*m)[0].content.find('{'), std::string::npos);
  }
}

TEST(ParseTemplate, LineEndsByteOrderMarkAndOptionalKeys) {
  const std::string body =
      "id = \"t\"\r\ntitle = \"T\"\r\ndescription = \"ignored\"\r\nsystem = '''\r\nA\r\nB\r\n'''\r\nuser = \"u\\r\"\r\n"
      "[[fields]]\r\nkey = \"a\"\r\nlabel = \"A\"\r\nmultiline = false\r\nhint = 1\r\n"
      "[[fields]]\r\nkey = \"b\"\r\nlabel = \"B\"\r\nmultiline = true\r\ndefault = \"\"\r\noptions = [\"x\", \"y\"]\r\n";
  for (const std::string& text : {body, "\xEF\xBB\xBF" + body}) {
    const PromptTemplate t = parse_ok(text);
    EXPECT_EQ(t.system, "A\nB\n");
    EXPECT_EQ(t.user, "u\r");  // an escaped carriage return is text, not a line end
    ASSERT_EQ(t.fields.size(), 2u);
    EXPECT_EQ(t.fields[0], (TemplateField{"a", "A", false, std::nullopt, {}}));
    EXPECT_EQ(t.fields[1], (TemplateField{"b", "B", true, "", {"x", "y"}}));
    EXPECT_FALSE(t.max_document_chars);
  }
  const PromptTemplate bare = parse_ok("id='x'\ntitle='X'\nsystem=' '\nuser=''\nmax_document_chars = 0\n");
  EXPECT_TRUE(bare.fields.empty());
  EXPECT_EQ(bare.max_document_chars, 0u);
}

TEST(ParseTemplate, RejectsWhatDoesNotFitTheRecord) {
  const std::string head = "id = \"t\"\ntitle = \"T\"\nsystem = \"\"\n";
  const std::pair<std::string, std::string> cases[] = {
      {head, "missing field `user` at line 1, column 1"},
      {"\n\n" + head, "missing field `user` at line 1, column 1"},
      {head + "user = 1\n", "invalid type for `user`: an integer, expected a string at line 4, column 8"},
      {head + "user = \"\"\n[[fields]]\nkey = \"k\"\nlabel = \"L\"\nmultiline = \"yes\"\n",
       "invalid type for `multiline`"},
      {head + "user = \"\"\n[[fields]]\nkey = \"k\"\nlabel = \"L\"\n", "missing field `multiline` in the [[fields]] table"},
      {head + "user = \"\"\nmax_document_chars = -1\n", "invalid value for `max_document_chars`: -1"},
      {head + "user = \"\"\nmax_document_chars = 1.5\n", "invalid type for `max_document_chars`"},
      {head + "user = \"\"\nfields = [{ key = \"k\", label = \"L\", multiline = true, options = [1] }]\n",
       "invalid type for `options`"},
      {head + "user = \"\"\nuser = \"\"\n", "TOML parse error at line 5"},
      {head + "user = '''\n", "TOML parse error"},
  };
  for (const auto& [text, want] : cases) {
    auto t = parse_template(text);
    ASSERT_FALSE(t.has_value()) << text;
    EXPECT_NE(t.error().find(want), std::string::npos) << t.error();
  }
}

}  // namespace
}  // namespace velmar
