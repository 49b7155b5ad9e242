/*
 * Drives the settings screen through clicks and typing, then checks three places a value can end
 * up: the settings in memory, the TOML file on disk and the key store. The file is parsed by
 * python3 instead of the program's own loader, so a mistake shared by the program's writer and
 * reader would still show. Key tests share one fake store for the process, which KeyFixture resets
 * before the test body runs. Storing, removing and looking up a key, like the search for the
 * office program, may take several frames, so tests draw frames until the expected row, value or
 * toast is there.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/kit/documents.hpp"
#include "app/theme/theme.hpp"
#include "core/ocr/locales.hpp"
#include "tests/app/kit/stand_in.hpp"
#include "tests/app/screens/settings_fixture.hpp"
#include "tests/support/fake_key_store.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

// One store for the whole process: jobs of a finished test may still reach it.
test::FakeKeyStore& keys() {
  // Never deleted, so no destructor at process exit can pull the store from under a job that is
  // still running.
  static auto* store = new test::FakeKeyStore();
  return *store;
}

// The base fixture is built first, then this body installs and resets the shared store. Tests call
// start() afterwards, so the screen's first look at the keys meets the state set up here plus
// whatever the test added.
struct KeyFixture : test::SettingsFixture {
  KeyFixture() {
    // Put in place again: another test's store, at its end, leaves none.
    set_key_store(&keys());
    // Failure and hold are switched off before the removals, so a mode left by an earlier test
    // does not affect them.
    keys().fail_with(std::nullopt);
    keys().hold_stores(false);
    // Covers the ids in kAiProviderChoices only: a key stored under another id would stay for the
    // next test. The result is dropped because having no key to remove is fine.
    for (const auto& c : kAiProviderChoices) (void)keys().remove(c.id);
  }
};

// settings.toml as python3's own TOML reader sees it, as JSON.
nlohmann::json read_settings_with_python(const fs::path& file) {
  // The path goes in as sys.argv[1], so it needs no quoting inside the Python code. It is opened
  // as 'rb' because tomllib.load accepts only binary files.
  const auto r = test::run_command(
      {"python3", "-c", "import json,sys,tomllib; print(json.dumps(tomllib.load(open(sys.argv[1],'rb'))))", file.string()});
  // EXPECT, not ASSERT: a fatal assertion returns without a value and does not compile in a
  // function that returns one. With exceptions off, unreadable output gives a discarded JSON value
  // instead of a throw from parse.
  EXPECT_EQ(r.status, 0);
  return nlohmann::json::parse(r.out, nullptr, false);
}

// Pure rules, without a screen. A blank path clears the setting, while any other text is stored as
// typed, trailing space included. A key needs at least one character that is not white space.
TEST(SettingsRules, OfficePathKeyAndLocalNote) {
  const std::pair<std::string, std::optional<std::string>> paths[] = {
      {"", std::nullopt}, {"  \t", std::nullopt}, {"/opt/office/soffice ", "/opt/office/soffice "}, {"soffice", "soffice"}};
  for (const auto& [typed, stored] : paths) {
    // Starts from "/old", so nullopt afterwards means the old path was cleared and not merely left
    // unset.
    ToolSettings tools{"/old"};
    store_soffice_path(tools, typed);
    EXPECT_EQ(tools.soffice_path, stored) << typed;
  }
  EXPECT_FALSE(key_can_be_saved(" \t\n"));
  EXPECT_TRUE(key_can_be_saved(" k "));
  // The host as a whole must be loopback: "localhost.example.com" begins with localhost and still
  // counts as remote, as does an address on the local network. Text that is no address counts as
  // remote too.
  const std::pair<std::string, bool> local[] = {{"http://127.0.0.1:8765/v1", true},   {"http://localhost:8765/v1", true},
                                                {"http://[::1]:8765/v1", true},       {"http://192.168.1.5:8765/v1", false},
                                                {"http://localhost.example.com/v1", false}, {"not an address", false}};
  for (const auto& [url, here] : local) {
    AiSettings ai;
    ai.local_base_url = url;
    EXPECT_EQ(local_stays_on_computer(ai), here) << url;
  }
}

// An empty list means "follow the recommendation". The recommended boxes are drawn ticked, yet
// saving writes an empty array; the first toggle turns the implied choice into an explicit list.
TEST(SettingsScreen, AnEmptyOcrListStaysEmptyUntilABoxIsToggled) {
  test::SettingsFixture f;
  f.app->settings.ui_language = "uz";
  f.app->settings.ocr.languages.clear();
  const std::vector<std::string> recommended = recommend_ocr_languages({"uz"});
  // Two codes are needed because the second gets unticked and one must remain. An empty remainder
  // would look the same as having no configured list.
  ASSERT_GE(recommended.size(), 2u);
  f.start();
  for (const std::string& code : recommended) EXPECT_TRUE(f.gui.find("ocr.lang." + code)->selected) << code;
  ASSERT_TRUE(f.click("settings.save"));
  EXPECT_EQ(read_settings_with_python(f.app->paths.settings_file())["ocr"]["languages"], nlohmann::json::array());

  // Unticking one stores the rest, in the order shown.
  ASSERT_TRUE(f.click("ocr.lang." + recommended[1]));
  std::vector<std::string> rest = recommended;
  rest.erase(rest.begin() + 1);
  EXPECT_EQ(f.app->settings.ocr.languages, rest);
  ASSERT_TRUE(f.click("settings.save"));
  EXPECT_EQ(read_settings_with_python(f.app->paths.settings_file())["ocr"]["languages"], nlohmann::json(rest));
}

// The rows ticked: the codes of the OCR rows drawn selected, in row order.
std::vector<std::string> ticked_rows(const test::SettingsFixture& f) {
  std::vector<std::string> out;
  // "ocr.lang." is 9 characters long, so substr(9) leaves the code: "ocr.lang.rus" gives "rus".
  for (const DrawnWidget& w : f.gui.record.widgets)
    if (w.key.starts_with("ocr.lang.") && w.selected) out.push_back(w.key.substr(9));
  return out;
}

// Takes its argument by value, so the caller's list keeps its order. It lets lists be compared by
// content where row order and recommendation order may differ.
std::vector<std::string> sorted(std::vector<std::string> codes) {
  std::sort(codes.begin(), codes.end());
  return codes;
}

// With no configured list, the card ticks what OCR would use, also after the interface
// language changed; the setting keeps following the recommendation.
TEST(SettingsScreen, TheTickedOcrLanguagesAreTheOnesOcrUsesAfterALanguageSwitch) {
  test::SettingsFixture f;
  f.app->i18n = I18n("kaa");
  f.app->settings.ui_language = "kaa";
  f.app->settings.ocr.languages.clear();
  f.start();
  EXPECT_EQ(sorted(ticked_rows(f)), sorted(recommend_ocr_languages({"kaa"})));
  ASSERT_TRUE(f.click("language.ru"));
  ASSERT_EQ(f.app->settings.ui_language, "ru");
  EXPECT_TRUE(f.frames_until([&] { return f.shown("ocr.lang.rus"); })) << "no Russian row";
  f.frame();
  // Compared with what a conversion would really use, and next with the recommendation for the new
  // language, so the card cannot agree with one and drift from the other.
  EXPECT_EQ(sorted(ticked_rows(f)), sorted(conversion_ocr_settings(f.app->settings).languages));
  EXPECT_EQ(sorted(ticked_rows(f)), sorted(recommend_ocr_languages({"ru"})));
  // Neither the drawing nor the language switch may write the recommended codes into the setting;
  // otherwise a later switch would no longer change them.
  EXPECT_TRUE(f.app->settings.ocr.languages.empty());
}

TEST(SettingsScreen, EveryFieldRoundTripsThroughTheSettingsFile) {
  test::StandInProgram office("soffice", false);
  test::SettingsFixture f;
  Settings& s = f.app->settings;
  // Emptied first, so the values found in the file later must come from the typing below and not
  // from defaults.
  s.translate.base_url.clear();
  s.ai.base_url.clear();
  s.ai.model.clear();
  s.ai.local_base_url.clear();
  s.ai.local_model.clear();
  f.start();
  f.type("settings.translate_url", "https://tarjima.example/api");
  f.pick("combo.default-source", "combo.default-source.rus_Cyrl");
  f.pick("combo.default-target", "combo.default-target.uzn_Latn");
  ASSERT_TRUE(f.click("ocr.variant_fast"));
  f.pick("ocr-dpi", "ocr-dpi.600");
  // One model field serves both kinds of provider. Under local it fills local_model, under
  // openai_compatible it fills model, so the file must end with "mahalliy" and "model-x «ё»" side
  // by side and the provider chosen last.
  ASSERT_TRUE(f.click("settings.provider.local"));
  f.type("settings.local_url", "http://127.0.0.1:9999/v1");
  f.type("settings.model", "mahalliy");
  ASSERT_TRUE(f.click("settings.provider.openai_compatible"));
  f.type("settings.base_url", "https://ai.example/v1");
  f.type("settings.model", "model-x «ё»");
  ASSERT_TRUE(f.click("settings.detect"));
  const std::string found = office.program("soffice").string();
  ASSERT_TRUE(f.frames_until([&] { return s.tools.soffice_path == found; }));
  // Detection raises no toast, which lets the count of exactly one after saving stand for the save
  // notice.
  EXPECT_TRUE(f.app->notices.toasts.empty());

  ASSERT_TRUE(f.click("settings.save"));
  ASSERT_EQ(f.app->notices.toasts.size(), 1u);
  EXPECT_EQ(f.app->notices.toasts[0].message, "Settings saved.");
  const nlohmann::json j = read_settings_with_python(f.app->paths.settings_file());
  EXPECT_EQ(j["translate"]["base_url"], "https://tarjima.example/api");
  EXPECT_EQ(j["translate"]["default_source"], "rus_Cyrl");
  EXPECT_EQ(j["translate"]["default_target"], "uzn_Latn");
  EXPECT_EQ(j["ocr"]["variant"], "fast");
  EXPECT_EQ(j["ocr"]["dpi"], 600);
  EXPECT_EQ(j["ai"]["provider"], "openai_compatible");
  EXPECT_EQ(j["ai"]["base_url"], "https://ai.example/v1");
  EXPECT_EQ(j["ai"]["model"], "model-x «ё»");
  EXPECT_EQ(j["ai"]["local_base_url"], "http://127.0.0.1:9999/v1");
  EXPECT_EQ(j["ai"]["local_model"], "mahalliy");
  EXPECT_EQ(j["tools"]["soffice_path"], found);
  // And the program reads back exactly what it holds.
  auto loaded = Settings::load(f.app->paths);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, s);
}

// Choosing a language writes the whole settings file at once, including an edit not yet saved.
// Dark mode belongs to the separate interface state and must leave the settings file alone.
TEST(SettingsScreen, ALanguageChoiceSavesPendingEditsAndDarkModeItsOwnFile) {
  test::SettingsFixture f;
  f.start();
  f.app->settings.ai.model = "edited-model";
  ASSERT_TRUE(f.click("language.ru"));
  EXPECT_EQ(f.app->i18n.current, UiLanguage::ru);
  const nlohmann::json j = read_settings_with_python(f.app->paths.settings_file());
  EXPECT_EQ(j["ui_language"], "ru");
  EXPECT_EQ(j["ai"]["model"], "edited-model");
  EXPECT_TRUE(f.app->notices.toasts.empty());  // no "saved" notice

  // With the file gone, any write of the settings by the dark mode switch would bring it back and
  // fail the last check.
  fs::remove(f.app->paths.settings_file());
  ASSERT_TRUE(f.click("settings.dark_mode"));
  EXPECT_TRUE(f.app->ui_state.dark_mode);
  EXPECT_TRUE(dark_theme_on());
  EXPECT_TRUE(load_ui_state(f.app->paths.config_dir).dark_mode);
  EXPECT_FALSE(fs::exists(f.app->paths.settings_file()));
}

TEST(SettingsScreen, SaveAndRemoveTheKeyThroughJobs) {
  KeyFixture f;
  f.app->settings.ai.provider = "anthropic";
  f.start();
  EXPECT_TRUE(f.shown("settings.key_missing"));
  EXPECT_FALSE(f.shown("settings.remove_key"));
  EXPECT_FALSE(f.gui.find("settings.save_key")->enabled);
  f.type("settings.api_key_field", "   ");
  EXPECT_FALSE(f.gui.find("settings.save_key")->enabled);  // blank
  f.type("settings.api_key_field", "sk-secret-4711 ");
  ASSERT_TRUE(f.gui.find("settings.save_key")->enabled);
  ASSERT_TRUE(f.click("settings.save_key"));
  EXPECT_TRUE(f.screen->key_input.empty());  // handed over
  // Nor does the toolkit keep a copy of what was typed.
  const ImGuiInputTextState& edit = ImGui::GetCurrentContext()->InputTextState;
  // ImGui keeps the text a field had when editing began, for reverting, besides its working
  // copies. The strings are built from the full buffers, not up to the first zero, so leftovers
  // behind a terminator are found too.
  EXPECT_EQ(std::string(edit.InitialTextA.begin(), edit.InitialTextA.end()).find("sk-secret"), std::string::npos);
  EXPECT_EQ(std::string(edit.TextA.begin(), edit.TextA.end()).find("sk-secret"), std::string::npos);
  EXPECT_TRUE(std::all_of(edit.TextW.begin(), edit.TextW.end(), [](ImWchar c) { return c == 0; }));
  ASSERT_TRUE(f.frames_until([&] { return f.shown("settings.key_stored"); }));
  EXPECT_EQ(keys().load("anthropic").value(), "sk-secret-4711");  // trimmed
  ASSERT_EQ(f.app->notices.toasts.size(), 1u);
  EXPECT_EQ(f.app->notices.toasts[0].message, "The API key was updated.");
  EXPECT_TRUE(f.files_holding("sk-secret-4711").empty());
  ASSERT_TRUE(f.click("settings.save"));  // the settings file holds no key either
  EXPECT_TRUE(f.files_holding("sk-secret-4711").empty());

  ASSERT_TRUE(f.click("settings.remove_key"));
  ASSERT_TRUE(f.frames_until([&] { return f.shown("settings.key_missing"); }));
  // The load itself succeeds and holds nullopt: "no key" is an answer, distinct from a failed
  // lookup.
  EXPECT_EQ(keys().load("anthropic").value(), std::nullopt);
  EXPECT_EQ(f.app->notices.toasts.back().message, "The API key was updated.");
  EXPECT_FALSE(f.shown("settings.remove_key"));
}

TEST(SettingsScreen, ASlowKeyringShowsTheKeyIsBeingStoredUntilItAnswers) {
  KeyFixture f;
  f.app->settings.ai.provider = "anthropic";
  f.start();
  // Held after start() and before the click, so the store job stays unfinished and the busy row
  // can be checked over several frames without a race.
  keys().hold_stores(true);  // the desktop's unlock prompt has not come up yet
  f.type("settings.api_key_field", "sk-wait");
  ASSERT_TRUE(f.click("settings.save_key"));
  for (int i = 0; i < 3; ++i) f.frame();
  EXPECT_TRUE(f.shown("settings.key_busy"));
  EXPECT_TRUE(f.shown("settings.key_spinner"));
  EXPECT_FALSE(f.shown("settings.key_missing"));
  EXPECT_FALSE(f.gui.find("settings.save_key")->enabled);
  // This text stays in the field while the first store runs. That is why the button is enabled
  // again at the end, although the stored key is still "sk-wait".
  f.type("settings.api_key_field", "sk-next");
  EXPECT_FALSE(f.gui.find("settings.save_key")->enabled);  // one store at a time
  keys().hold_stores(false);
  ASSERT_TRUE(f.frames_until([&] { return f.shown("settings.key_stored"); }));
  EXPECT_FALSE(f.shown("settings.key_busy"));
  EXPECT_FALSE(f.shown("settings.key_spinner"));
  EXPECT_TRUE(f.gui.find("settings.save_key")->enabled);
  EXPECT_EQ(keys().load("anthropic").value(), "sk-wait");
}

TEST(SettingsScreen, ChangingTheProviderEmptiesTheFieldAndChecksAgain) {
  KeyFixture f;
  // Stored before start() under the other provider, so the stored row can appear only if the
  // switch leads to a new lookup for the new id.
  ASSERT_TRUE(keys().store("openai_compatible", "stored-key"));
  f.app->settings.ai.provider = "anthropic";
  f.start();
  f.type("settings.api_key_field", "half-typed");
  ASSERT_TRUE(f.click("settings.provider.openai_compatible"));
  EXPECT_TRUE(f.screen->key_input.empty());
  ASSERT_TRUE(f.frames_until([&] { return f.shown("settings.key_stored"); }));
  EXPECT_TRUE(f.shown("settings.remove_key"));
  // The half-typed text was discarded, not stored for the provider that was left.
  EXPECT_EQ(keys().load("anthropic").value(), std::nullopt);
}

TEST(SettingsScreen, AStoreFailureIsShownAsThatFailure) {
  KeyFixture f;
  f.app->settings.ai.provider = "anthropic";
  // Set before start(), so the very first lookup fails. The screen must then show the error and
  // not claim that the key is missing, which it cannot know.
  keys().fail_with("the collection is locked");
  f.start();
  EXPECT_TRUE(f.shown("settings.key_error"));
  EXPECT_FALSE(f.shown("settings.key_missing"));
  f.type("settings.api_key_field", "sk-never-shown");
  ASSERT_TRUE(f.click("settings.save_key"));
  ASSERT_TRUE(f.frames_until([&] { return !f.app->notices.toasts.empty(); }));
  EXPECT_EQ(f.app->notices.toasts[0].kind, ToastKind::error);
  EXPECT_NE(f.app->notices.toasts[0].message.find("the collection is locked"), std::string::npos);
  for (const Toast& t : f.app->notices.toasts) EXPECT_EQ(t.message.find("sk-never-shown"), std::string::npos);
  ASSERT_TRUE(f.frames_until([&] { return f.shown("settings.key_error"); }));
}

TEST(SettingsScreen, AnUnknownProviderShowsTheCloudRowsAndFailsToStore) {
  KeyFixture f;
  f.app->settings.ai.provider = "nobody";
  f.start();
  // An id outside the known choices selects no provider button, yet the screen still draws the
  // cloud rows and lets a key be typed. The refusal comes from the store job, as a toast naming
  // the id.
  for (const auto& c : kAiProviderChoices) EXPECT_FALSE(f.gui.find(fmt::format("settings.provider.{}", c.id))->selected);
  EXPECT_TRUE(f.shown("settings.base_url"));
  EXPECT_TRUE(f.shown("settings.key_missing"));
  f.type("settings.api_key_field", "k");
  ASSERT_TRUE(f.click("settings.save_key"));
  ASSERT_TRUE(f.frames_until([&] { return !f.app->notices.toasts.empty(); }));
  EXPECT_EQ(f.app->notices.toasts[0].message, "Something went wrong: configuration error: unknown ai provider: nobody");
}

TEST(SettingsScreen, TheLocalProviderNoteOnlyForALoopbackAddress) {
  const std::pair<std::string, bool> cases[] = {{"http://127.0.0.1:8765/v1", true}, {"http://10.0.0.7:8765/v1", false}};
  for (const auto& [url, here] : cases) {
    // Built anew for each address, so both cases begin with a fresh app and an empty key store.
    KeyFixture f;
    f.app->settings.ai.provider = "local";
    f.app->settings.ai.local_base_url = url;
    f.start();
    EXPECT_EQ(f.shown("ai.local_note"), here) << url;
    // The translation card's line, and the provider's in place of the note.
    const auto lines = std::count_if(f.gui.record.widgets.begin(), f.gui.record.widgets.end(),
                                     [](const DrawnWidget& w) { return w.key == "common.needs_internet"; });
    EXPECT_EQ(lines, here ? 1 : 2) << url;
    EXPECT_FALSE(f.shown("settings.api_key_field"));
    EXPECT_TRUE(f.shown("settings.local_url"));
  }
}

}  // namespace
}  // namespace velmar
