/*
 * Checks the settings from TOML text to disk and back. Text is parsed, merged over the built-in
 * defaults and converted to typed values, and the writer turns those values into text again. The
 * file tests add loading, backups, links and error reports. The last tests let two instances save
 * from the same starting point: save_changes compares the caller's values with those it started
 * from and applies just the differences to what the file holds by then.
 */
#include "core/config/settings.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>

#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/config/settings_toml.hpp"
#include "tests/support/files.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

// Parses text that should be valid. On failure it records the error and returns plain Settings, so
// the caller's checks go on without reading an empty result.
Settings parsed(const std::string& text) {
  auto s = Settings::parse_merged(text);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  return s ? *s : Settings{};
}

// Parses text that should be refused and returns the message, after checking that the error is of
// the Config kind. Text that parses is recorded as a failure and gives an empty string.
std::string parse_error(const std::string& text) {
  auto s = Settings::parse_merged(text);
  EXPECT_FALSE(s.has_value()) << text;
  if (s) return {};
  EXPECT_TRUE(s.error().is(CoreError::Kind::Config));
  return s.error().message();
}

TEST(Settings, DefaultTextIsTheAssetFileAndHasItsShape) {
  const std::string_view text = default_settings_text();
  // The built-in text must equal the asset in the source tree. The size and line count below are
  // pinned as well, so an edit to the asset means updating both numbers.
  EXPECT_EQ(text, test::read_bytes(test::source_dir() / "assets/config/default_settings.toml"));
  EXPECT_EQ(text.size(), 1040u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 45);
  EXPECT_TRUE(text.ends_with("\n"));
}

TEST(Settings, WriterReproducesTheDefaultTextByteForByte) {
  // The writer has to match the asset's key order, blank lines and number forms, so a change of
  // layout in one needs the same change in the other.
  EXPECT_EQ(write_settings(Settings::embedded_defaults()), default_settings_text());
}

TEST(Settings, EmbeddedDefaultValues) {
  const Settings d = Settings::embedded_defaults();
  EXPECT_EQ(d.ui_language, "uz");
  EXPECT_TRUE(d.ocr.languages.empty());
  EXPECT_EQ(d.ocr.variant, "best");
  EXPECT_EQ(d.ocr.dpi, 300u);
  EXPECT_FALSE(d.models.catalog_url.has_value());
  ASSERT_EQ(d.models.sources.size(), 2u);
  EXPECT_EQ(d.models.sources[0].name, "tessdata_best");
  EXPECT_EQ(d.models.sources[1].variant, "fast");
  for (const auto& src : d.models.sources) EXPECT_TRUE(src.url_template.ends_with("{code}.traineddata"));
  EXPECT_EQ(d.ai.provider, "anthropic");
  EXPECT_EQ(d.ai.model, "claude-sonnet-5");
  EXPECT_EQ(d.ai.max_tokens, 4096u);
  // An exact comparison works because both sides are 0.3 rounded to the nearest float.
  EXPECT_EQ(d.ai.temperature, 0.3f);
  EXPECT_EQ(d.ai.local_base_url, "http://127.0.0.1:8765/v1");
  EXPECT_EQ(d.translate.translate_path, "/api/v1/translate");
  EXPECT_EQ(d.translate.default_source, "uzn_Latn");
  EXPECT_EQ(d.translate.default_target, "kaa");
  EXPECT_EQ(d.translate.chunk_chars, 1800u);
  EXPECT_EQ(d.translate.parallel_requests, 4u);
  EXPECT_EQ(d.translate.timeout_secs, 90u);
  EXPECT_FALSE(d.tools.soffice_path.has_value());
  EXPECT_TRUE(d.updates.manifest_url.ends_with("/dazezaz/latest.json"));
  EXPECT_TRUE(d.updates.download_page.ends_with("/download"));
  EXPECT_EQ(d.updates.check_interval_hours, 24u);
  // local_base_url is left out of this list because it is plain http on the loopback address.
  for (const std::string* url : {&d.models.pdfium_release_url, &d.ai.base_url, &d.translate.base_url, &d.updates.manifest_url})
    EXPECT_TRUE(url->starts_with("https://") && !url->ends_with("/")) << *url;
}

TEST(Settings, ReadingErrorTexts) {
  // A number outside the target's range is an invalid value, while another kind of value is an
  // invalid type, even 300.0 for a whole number. 4294967296 is one past the largest u32. For a
  // wrong list element the message names the list's key, not the position, and each message ends
  // with a line feed.
  const std::pair<const char*, const char*> cases[] = {
      {"[ocr]\ndpi = -1\n", "invalid value: integer `-1`, expected u32\nin `ocr.dpi`\n"},
      {"[ocr]\ndpi = 4294967296\n", "invalid value: integer `4294967296`, expected u32\nin `ocr.dpi`\n"},
      {"[ocr]\ndpi = 300.0\n", "invalid type: floating point `300.0`, expected u32\nin `ocr.dpi`\n"},
      {"[ocr]\ndpi = \"300\"\n", "invalid type: string \"300\", expected u32\nin `ocr.dpi`\n"},
      {"[ai]\nmax_tokens = -1\n", "invalid value: integer `-1`, expected u32\nin `ai.max_tokens`\n"},
      {"[ai]\ntemperature = \"hot\"\n", "invalid type: string \"hot\", expected f32\nin `ai.temperature`\n"},
      {"[translate]\nchunk_chars = \"900\"\n", "invalid type: string \"900\", expected usize\nin `translate.chunk_chars`\n"},
      {"[translate]\ntimeout_secs = -5\n", "invalid value: integer `-5`, expected u64\nin `translate.timeout_secs`\n"},
      {"ocr = 5\n", "invalid type: integer `5`, expected struct OcrSettings\nin `ocr`\n"},
      {"ocr = \"x\"\n", "invalid type: string \"x\", expected struct OcrSettings\nin `ocr`\n"},
      {"ui_language = 7\n", "invalid type: integer `7`, expected a string\nin `ui_language`\n"},
      {"ui_language = true\n", "invalid type: boolean `true`, expected a string\nin `ui_language`\n"},
      {"ui_language = [1]\n", "invalid type: sequence, expected a string\nin `ui_language`\n"},
      {"ui_language = {a = 1}\n", "invalid type: map, expected a string\nin `ui_language`\n"},
      {"ui_language = \"a\\\"b\\\\c\\n\"\nocr = 1\n", "invalid type: integer `1`, expected struct OcrSettings\nin `ocr`\n"},
      {"[ocr]\nlanguages = \"eng\"\n", "invalid type: string \"eng\", expected a sequence\nin `ocr.languages`\n"},
      {"[ocr]\nlanguages = [\"eng\", 3]\n", "invalid type: integer `3`, expected a string\nin `ocr.languages`\n"},
      {"[[models.sources]]\nname = \"a\"\nvariant = \"best\"\n", "missing field `url_template`\nin `models.sources`\n"},
      {"[models]\nsources = [1]\n", "invalid type: integer `1`, expected struct ModelSource\nin `models.sources`\n"},
      {"[models]\ncatalog_url = 1\n", "invalid type: integer `1`, expected a string\nin `models.catalog_url`\n"},
      // The first wrong value in key order wins: [ai] before [ocr].
      {"[ocr]\ndpi = -1\n[ai]\nmax_tokens = -1\n", "invalid value: integer `-1`, expected u32\nin `ai.max_tokens`\n"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_error(text), std::string("configuration error: ") + want) << text;
}

TEST(Settings, StringDescriptionEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(parse_error("ocr = \"a\\\"b\\\\c\\n\\u0001\"\n"),
            "configuration error: invalid type: string \"a\\\"b\\\\c\\n\\u{1}\", expected struct OcrSettings\nin `ocr`\n");
}

TEST(Settings, SyntaxErrorNamesItsLine) {
  const std::string text = "ui_language = \"uz\"\n\n[ocr]\ndpi = 300\n\n[ai]\nprovider = = \"x\"\n";
  const std::string msg = parse_error(text);
  EXPECT_NE(msg.find("line 7"), std::string::npos) << msg;
  EXPECT_NE(msg.find("provider = = \"x\""), std::string::npos) << msg;
  // A repeated key is an error too, reported where it appears the second time.
  EXPECT_NE(parse_error("a = 1\na = 2\n").find("line 2"), std::string::npos);
}

TEST(Settings, MergeKeepsDefaultsForWhatTheFileLeavesOut) {
  const Settings d = Settings::embedded_defaults();
  Settings s = parsed("[ocr]\ndpi = 600\n");
  EXPECT_EQ(s.ocr.dpi, 600u);
  // With the one changed value put back, the whole object must equal the defaults, which shows
  // that nothing else moved.
  s.ocr.dpi = d.ocr.dpi;
  EXPECT_EQ(s, d);

  s = parsed("[translate]\nchunk_chars = 900\n");
  EXPECT_EQ(s.translate.chunk_chars, 900u);
  EXPECT_EQ(s.translate.parallel_requests, 4u);
  EXPECT_EQ(s.translate.base_url, d.translate.base_url);

  s = parsed("[ai]\nprovider = \"local\"\n");
  EXPECT_EQ(s.ai.provider, "local");
  EXPECT_EQ(s.ai.model, d.ai.model);
  // Parsing does not check the provider against a list of known names.
  EXPECT_EQ(parsed("[ai]\nprovider = \"nobody\"\n").ai.provider, "nobody");

  EXPECT_EQ(parsed(""), d);
  EXPECT_EQ(parsed("\n# only a comment\n\n"), d);
  // A byte-order mark before the first key is skipped and does not become part of its name.
  EXPECT_EQ(parsed("\xEF\xBB\xBFui_language = \"ru\"\n").ui_language, "ru");
}

TEST(Settings, ArraysReplaceWhole) {
  // The defaults hold two sources. The single one here takes the place of both instead of being
  // added to them.
  Settings s = parsed("[[models.sources]]\nname = \"mine\"\nvariant = \"best\"\nurl_template = \"https://m/{code}\"\n");
  ASSERT_EQ(s.models.sources.size(), 1u);
  EXPECT_EQ(s.models.sources[0], (ModelSource{"mine", "best", "https://m/{code}"}));

  s = parsed("[models]\nsources = []\n");
  EXPECT_TRUE(s.models.sources.empty());
  const std::string written = write_settings(s);
  // An empty list has to be written out as an explicit key. If it were left out, the next load
  // would bring the default sources back.
  EXPECT_NE(written.find("[models]\nsources = []\npdfium_release_url = "), std::string::npos) << written;
  // Reading the text and writing it again must change nothing.
  EXPECT_EQ(write_settings(parsed(written)), written);
}

TEST(Settings, NumericEdges) {
  // This is the largest u32, the last value that is still accepted.
  EXPECT_EQ(parsed("[ocr]\ndpi = 4294967295\n").ocr.dpi, 4294967295u);
  EXPECT_EQ(parsed("[ai]\ntemperature = 1\n").ai.temperature, 1.0f);
  EXPECT_EQ(parsed("[translate]\nchunk_chars = 0\nparallel_requests = 0\n").translate.chunk_chars, 0u);
  // This is 2^63 - 1, the largest signed 64-bit integer.
  EXPECT_EQ(parsed("[translate]\ntimeout_secs = 9223372036854775807\n").translate.timeout_secs, 9223372036854775807u);
  // A number too large for a float becomes infinity and is not an error; the next line shows that
  // its sign is kept.
  EXPECT_TRUE(std::isinf(parsed("[ai]\ntemperature = 1e300\n").ai.temperature));
  EXPECT_TRUE(std::signbit(parsed("[ai]\ntemperature = -1e300\n").ai.temperature));
  EXPECT_TRUE(std::isnan(parsed("[ai]\ntemperature = nan\n").ai.temperature));
}

TEST(Settings, TemperatureIsRoundedOnceFromItsText) {
  // Just above the midpoint between 1 and the next float: by way of a double it would
  // land on the midpoint itself and round to 1.
  const std::string above = "1.0000000596046447753906250001";
  // The midpoint is 1 + 2^-24 = 1.000000059604644775390625, and the text above exceeds it by
  // 1e-28. A double cannot hold so small a difference, so it stores the midpoint, and ties to even
  // then give 1.
  const float next = 1.00000011920928955078125f;
  // Confirms that the detour by way of a double really gives the wrong answer for this text,
  // without which the checks below would prove nothing.
  ASSERT_EQ(static_cast<float>(std::stod(above)), 1.0f);
  // The spellings differ in what surrounds the number: a sign, a comment, digit separators, a
  // dotted key, multi-byte characters earlier on the line, a byte-order mark and CRLF line ends.
  // Each must still be rounded from its full digits.
  EXPECT_EQ(parsed("[ai]\ntemperature = " + above + "\n").ai.temperature, next);
  EXPECT_EQ(parsed("[ai]\ntemperature = +" + above + " # comment\n").ai.temperature, next);
  EXPECT_EQ(parsed("ai.temperature = 1.000_000_059_604_644_775_390_625_000_1\n").ai.temperature, next);
  EXPECT_EQ(parsed("ai = { model = \"ünïcödé\", temperature = " + above + " }\n").ai.temperature, next);
  EXPECT_EQ(parsed("\xEF\xBB\xBF[ai]\r\ntemperature = " + above + "\r\n").ai.temperature, next);
  EXPECT_EQ(parsed("[ai]\ntemperature = -" + above + "\n").ai.temperature, -next);
  // Just below the midpoint the result is 1, so rounding up every time would not pass either.
  EXPECT_EQ(parsed("[ai]\ntemperature = 1.0000000596046447753906249999\n").ai.temperature, 1.0f);
}

TEST(Settings, UnknownKeysAreSkippedAndDroppedOnSave) {
  const Settings s = parsed(
      "extra = {deep = [1, 2]}\n[ocr]\nDPI = 5\n[ai]\nnonsense = true\n"
      "[[models.sources]]\nname = \"a\"\nvariant = \"b\"\nurl_template = \"c\"\nmirror = 1\n");
  // Keys are case-sensitive, so DPI is an unknown key and the default of 300 stays.
  EXPECT_EQ(s.ocr.dpi, 300u);
  const std::string out = write_settings(s);
  for (const char* key : {"extra", "DPI", "nonsense", "mirror"}) EXPECT_EQ(out.find(key), std::string::npos) << key;
}

TEST(Settings, OptionalTexts) {
  Settings s = parsed("[models]\ncatalog_url = \"\"\n[tools]\nsoffice_path = \"/usr/bin/soffice\"\n");
  // An empty string in the file is a value of its own, not the same as a missing key, and the
  // writer keeps that difference.
  EXPECT_EQ(s.models.catalog_url, std::optional<std::string>(""));
  EXPECT_EQ(s.tools.soffice_path, std::optional<std::string>("/usr/bin/soffice"));
  const std::string out = write_settings(s);
  EXPECT_NE(out.find("[models]\ncatalog_url = \"\"\n"), std::string::npos);
  EXPECT_NE(out.find("[tools]\nsoffice_path = \"/usr/bin/soffice\"\n\n[updates]"), std::string::npos);
}

TEST(Settings, TemperatureIsWrittenShortestAndReadsBack) {
  // A whole number keeps its .0 so that it stays a TOML float, while infinity and NaN use TOML's
  // own words.
  const std::pair<float, const char*> cases[] = {
      {0.3f, "0.3"}, {1.0f, "1.0"}, {0.0f, "0.0"}, {-2.5f, "-2.5"}, {1e-7f, "1e-07"},
      {std::numeric_limits<float>::infinity(), "inf"}, {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
  };
  for (const auto& [value, text] : cases) {
    Settings s = Settings::embedded_defaults();
    s.ai.temperature = value;
    const std::string out = write_settings(s);
    EXPECT_NE(out.find(std::string("temperature = ") + text + "\n"), std::string::npos) << out;
    const float back = parsed(out).ai.temperature;
    // NaN is unequal to itself, so it needs a check of its own.
    if (std::isnan(value)) EXPECT_TRUE(std::isnan(back));
    else EXPECT_EQ(back, value);
  }
}

// Settings whose strings would break a writer that pasted them between quotes. The first would
// close its string and open an [ai] table with another provider; others hold control characters,
// both multi-line string delimiters, a comment sign and something that looks like an escape. The
// round-trip test and the Python test both use them.
Settings hostile_settings() {
  Settings s = Settings::embedded_defaults();
  s.ui_language = "uz\"\n[ai]\nprovider = \"evil\"";
  s.ocr.languages = {"eng", "a\\b", "\t\x01\x1f\x7f", "oʻzbek ‘ ё"};
  s.models.catalog_url = "'''\n\"\"\"";
  s.models.sources = {{"x\ny", "best", "https://h/{code}\r\n"}};
  s.ai.model = "\\u0041 not an escape";
  s.ai.temperature = 0.7f;
  s.translate.base_url = "";
  s.tools.soffice_path = "/opt/office # not a comment";
  return s;
}

TEST(Settings, SaveLoadRoundTripOfHostileStrings) {
  test::TempDir tmp;
  const AppPaths paths = AppPaths::from_dirs(tmp / "d", tmp / "c", tmp / "k");
  ASSERT_TRUE(paths.ensure_dirs().has_value());
  const Settings s = hostile_settings();
  ASSERT_TRUE(s.save(paths).has_value());
  auto back = Settings::load(paths);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, s);
  // The equality above covers this already; the separate check names the damage that an unescaped
  // ui_language would do.
  EXPECT_EQ(back->ai.provider, "anthropic");
  // Nothing but the file itself is left in the folder.
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(paths.config_dir)) names.push_back(e.path().filename());
  // A directory iterator gives its entries in no fixed order. The prompts folder comes from
  // ensure_dirs, and a temporary file left by the save would show up as a third name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<fs::path>{"prompts", "settings.toml"}));
}

TEST(Settings, WrittenFileReadsBackWithPythonTomllib) {
  test::TempDir tmp;
  const Settings s = hostile_settings();
  test::write_bytes(tmp / "s.toml", write_settings(s));
  // A second, independent parser catches mistakes that the program's own writer and reader share
  // and that a round trip would hide. The machine needs python3 with tomllib for this.
  const auto r = test::run_command({"python3", "-c",
                                    "import sys, json, tomllib\n"
                                    "print(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))",
                                    (tmp / "s.toml").string()});
  ASSERT_EQ(r.status, 0);
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["ui_language"], s.ui_language);
  EXPECT_EQ(j["ocr"]["languages"], s.ocr.languages);
  EXPECT_EQ(j["ocr"]["dpi"], 300);
  EXPECT_EQ(j["models"]["catalog_url"], *s.models.catalog_url);
  EXPECT_EQ(j["models"]["sources"][0]["name"], "x\ny");
  EXPECT_EQ(j["models"]["sources"][0]["url_template"], "https://h/{code}\r\n");
  EXPECT_EQ(j["ai"]["provider"], "anthropic");
  EXPECT_EQ(j["ai"]["model"], s.ai.model);
  // JSON gives a double, so it is narrowed to float before it can equal 0.7f.
  EXPECT_EQ(static_cast<float>(j["ai"]["temperature"].get<double>()), 0.7f);
  EXPECT_EQ(j["translate"]["base_url"], "");
  EXPECT_EQ(j["tools"]["soffice_path"], *s.tools.soffice_path);
  EXPECT_EQ(j["updates"]["check_interval_hours"], 24);
  // The top level holds ui_language and six tables; a seventh table or a stray key from a badly
  // escaped string would change the count.
  EXPECT_EQ(j.size(), 7u);
}

TEST(Settings, LoadFromFiles) {
  test::TempDir tmp;
  const AppPaths paths = AppPaths::from_dirs(tmp / "d", tmp / "c", tmp / "k");
  ASSERT_TRUE(paths.ensure_dirs().has_value());
  const fs::path file = paths.settings_file();

  // Missing: the defaults, and no file is made.
  auto s = Settings::load(paths);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, Settings::embedded_defaults());
  EXPECT_FALSE(fs::exists(file));

  // Zero bytes: the defaults.
  test::write_bytes(file, "");
  EXPECT_EQ(*Settings::load(paths), Settings::embedded_defaults());

  // UTF-16: an Io error naming the file.
  test::write_bytes(file, std::string("\xFF\xFEu\0i\0", 6));
  // The explicit length of 6 keeps the NUL bytes in the text. 0xFF can never occur in UTF-8, so
  // the file is refused before any TOML is parsed, and as an Io error, not a Config one.
  s = Settings::load(paths);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "io error at " + file.string() + ": stream did not contain valid UTF-8");

  // A folder in its place.
  fs::remove(file);
  fs::create_directory(file);
  // The path exists but cannot be read as a file, so the defaults must not step in as they do for
  // a missing one.
  s = Settings::load(paths);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().is(CoreError::Kind::Io));
  fs::remove(file);

  // A metadata error other than "not found" is reported, not silent.
  test::write_bytes(tmp / "plain", "x");
  // The parent of this path is a plain file, so the lookup fails with "not a directory" instead of
  // "not found", and only the latter means defaults.
  s = Settings::load_from(tmp / "plain/settings.toml");
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().is(CoreError::Kind::Io));
}

// A configuration folder to save into.
class SettingsSave : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(paths.ensure_dirs().has_value()); }
  // The order of these members matters, because each later one is built from the one before it.
  test::TempDir tmp;
  const AppPaths paths = AppPaths::from_dirs(tmp / "d", tmp / "c", tmp / "k");
  const fs::path file = paths.settings_file();
  // The suffix is added to the full name, giving settings.toml.bak. It goes onto a copy, since
  // file is const.
  const fs::path backup = fs::path(file) += ".bak";
};

TEST_F(SettingsSave, FirstSaveOverAnUnreadableFileKeepsABackup) {

  test::write_bytes(file, "[ocr]\ndpi = 600\n");
  // The old file parses, so its values are simply replaced.
  ASSERT_TRUE(Settings::embedded_defaults().save(paths).has_value());
  EXPECT_FALSE(fs::exists(backup));  // a readable file needs no backup

  test::write_bytes(file, "[ocr\nbroken");
  ASSERT_TRUE(Settings::embedded_defaults().save(paths).has_value());
  // The backup holds the broken text byte for byte, so hand edits can still be recovered from it.
  EXPECT_EQ(test::read_bytes(backup), "[ocr\nbroken");
  EXPECT_EQ(test::read_bytes(file), default_settings_text());
}

// Runs the body as the user nobody in a child process when this process is root (a
// root process reads any file), else in this process; the child's failures show in
// its output and in its exit status.
void as_non_root(const fs::path& owned, const std::function<void()>& body) {
  // An ordinary user is already stopped by file permissions, so no child process is needed.
  if (::geteuid() != 0) return body();
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // The iterator does not yield the folder it starts from, hence the separate chown below. lchown
  // changes a link itself and not its target. The child must own these files to change their
  // permissions and move them.
  for (const auto& e : fs::recursive_directory_iterator(owned)) ASSERT_EQ(::lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chown(owned.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group has to change first, because after setuid the process no longer has the right to
    // change it. Status 3 tells this failure apart from a failed check in the body.
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(3);
    // The child must not return from here: it would run the rest of the tests and remove the
    // temporary folder that the parent still uses. _exit ends it without running destructors.
    body();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status to compare.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SettingsSave, OverAFileThatCannotBeReadMovesItAside) {
  test::write_bytes(file, "[ocr]\ndpi = 600\n");
  as_non_root(tmp.path(), [&] {
    fs::permissions(file, fs::perms::none);
    ASSERT_FALSE(Settings::load(paths).has_value());
    // Saving can still succeed because moving a file aside needs write permission on its folder,
    // not read permission on the file.
    const Status saved = Settings::embedded_defaults().save(paths);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(test::read_bytes(file), default_settings_text());
    // The permissions came along unchanged, which fits a file that was renamed and not copied.
    // They are opened below only so that the content can be compared.
    EXPECT_EQ(fs::status(backup).permissions(), fs::perms::none);
    fs::permissions(backup, fs::perms::owner_read);
    EXPECT_EQ(test::read_bytes(backup), "[ocr]\ndpi = 600\n");
  });
}

TEST_F(SettingsSave, ThroughALinkReplacesItsTarget) {
  fs::create_directories(tmp / "dotfiles");
  test::write_bytes(tmp / "dotfiles/settings.toml", "[ocr]\ndpi = 600\n");
  // A relative link is resolved from the folder that holds it, here the configuration folder, so
  // it leads to dotfiles beside that folder.
  fs::create_symlink("../dotfiles/settings.toml", paths.settings_file());
  Settings s = Settings::embedded_defaults();
  s.ocr.dpi = 450;
  ASSERT_TRUE(s.save(paths).has_value());
  EXPECT_TRUE(fs::is_symlink(paths.settings_file()));
  EXPECT_EQ(fs::read_symlink(paths.settings_file()), "../dotfiles/settings.toml");
  EXPECT_EQ(test::read_bytes(tmp / "dotfiles/settings.toml"), write_settings(s));
  EXPECT_EQ(Settings::load(paths)->ocr.dpi, 450u);
  // A target that does not load is kept beside it.
  test::write_bytes(tmp / "dotfiles/settings.toml", "[ocr\n");
  ASSERT_TRUE(s.save(paths).has_value());
  EXPECT_TRUE(fs::is_symlink(paths.settings_file()));
  // The backup goes next to the real file, not next to the link.
  EXPECT_EQ(test::read_bytes(tmp / "dotfiles/settings.toml.bak"), "[ocr\n");
  // A link whose target is missing gets the target, also through a chain of links.
  fs::remove(tmp / "dotfiles/settings.toml");
  // Moves the old backup out of the way, so that neither the target nor its backup exists for the
  // next save.
  fs::rename(tmp / "dotfiles/settings.toml.bak", tmp / "dotfiles/old.toml");
  fs::remove(paths.settings_file());
  fs::create_symlink(tmp / "dotfiles/link.toml", paths.settings_file());
  // The chain now runs from the settings file to dotfiles/link.toml and on to
  // dotfiles/settings.toml, which does not exist. The first link is absolute, the second relative
  // to dotfiles. The save must create the last file and leave both links standing.
  fs::create_symlink("settings.toml", tmp / "dotfiles/link.toml");
  ASSERT_TRUE(s.save(paths).has_value());
  EXPECT_TRUE(fs::is_symlink(paths.settings_file()));
  EXPECT_TRUE(fs::is_symlink(tmp / "dotfiles/link.toml"));
  EXPECT_EQ(test::read_bytes(tmp / "dotfiles/settings.toml"), write_settings(s));
  // A loop of links is an error, and nothing is written.
  fs::remove(tmp / "dotfiles/settings.toml");
  // settings.toml and link.toml now point at each other, so following them never reaches a file.
  fs::create_symlink("link.toml", tmp / "dotfiles/settings.toml");
  const Status looped = s.save(paths);
  ASSERT_FALSE(looped.has_value());
  EXPECT_TRUE(looped.error().is(CoreError::Kind::Io));
}

TEST(Settings, SaveIntoMissingFolderIsAnIoError) {
  test::TempDir tmp;
  const AppPaths paths = AppPaths::from_dirs(tmp / "d", tmp / "missing", tmp / "k");
  const Status s = Settings::embedded_defaults().save(paths);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().is(CoreError::Kind::Io));
  // Saving does not create the folder, and the error names the settings file itself.
  EXPECT_EQ(s.error().path(), paths.settings_file());
}

TEST(MergeTomlTables, TablesMergeDeeplyAndOtherValuesReplace) {
  auto base = parse_toml("a = {b = {c = 1, d = 2}, e = [1, 2]}\nf = {g = 1}\nh = 1\n");
  auto overlay = parse_toml("a = {b = {c = 9}, e = []}\nf = 5\nh = {x = 1}\nnew = \"n\"\n");
  ASSERT_TRUE(base && overlay);
  // Only where both sides hold a table does the merge go deeper: c becomes 9 while d keeps 2. The
  // list e is replaced by the empty one, f turns from a table into a number, h from a number into
  // a table, and new is added. The overlay is moved from and must not be used afterwards.
  merge_toml_tables(*base, std::move(*overlay));
  EXPECT_EQ((*base)["a"]["b"]["c"].value<int64_t>(), 9);
  EXPECT_EQ((*base)["a"]["b"]["d"].value<int64_t>(), 2);
  EXPECT_EQ((*base)["a"]["e"].as_array()->size(), 0u);
  EXPECT_EQ((*base)["f"].value<int64_t>(), 5);
  EXPECT_TRUE((*base)["h"].is_table());
  EXPECT_EQ((*base)["new"].value<std::string>(), "n");
}

}  // namespace
}  // namespace velmar

namespace velmar {
namespace {

// Two program instances load the same file; each changes its own values and saves.
TEST(Settings, SavingChangesKeepsAnotherInstancesChanges) {
  test::TempDir tmp;
  const AppPaths paths = AppPaths::from_dirs(tmp / "data", tmp / "config", tmp / "cache");
  ASSERT_TRUE(paths.ensure_dirs());
  const Settings loaded = Settings::embedded_defaults();
  ASSERT_TRUE(loaded.save(paths));

  Settings first = loaded, second = loaded;
  first.ai.model = "first-model";
  // This assigns the value it already has, which does not count as a change.
  first.ai.temperature = 0.3f;
  first.ocr.languages = {"uzb", "eng"};
  second.ocr.dpi = 400;
  second.tools.soffice_path = "/opt/office/soffice";
  second.ai.model = "second-model";  // both changed it: the later save wins

  auto saved_first = first.save_changes(paths, loaded);
  ASSERT_TRUE(saved_first) << saved_first.error();
  // The file still equals loaded at this point, so the merged result is exactly what the first
  // instance holds.
  EXPECT_EQ(*saved_first, first);
  // The second instance still compares with loaded, although the file has moved on. Its dpi, path
  // and model differ from that and are written; its languages do not, so the first instance's
  // languages stay.
  auto saved_second = second.save_changes(paths, loaded);
  ASSERT_TRUE(saved_second) << saved_second.error();

  Settings both = first;
  both.ocr.dpi = 400;
  both.tools.soffice_path = "/opt/office/soffice";
  both.ai.model = "second-model";
  EXPECT_EQ(*saved_second, both);
  EXPECT_EQ(Settings::load(paths).value(), both);

  // Taking back a value of its own writes the old value; an unchanged run keeps the file.
  Settings undo = *saved_second;
  undo.tools.soffice_path.reset();
  // The comparison must be with the last save. Against loaded, which has no path either, the
  // removal would look like no change and the path would stay in the file.
  ASSERT_TRUE(undo.save_changes(paths, *saved_second));
  EXPECT_EQ(Settings::load(paths).value().tools.soffice_path, std::nullopt);
  // loaded holds a dpi of 300, but nothing differs from its own starting point, so the 400 in the
  // file stays.
  EXPECT_EQ(loaded.save_changes(paths, loaded).value().ocr.dpi, 400u);
}

// Two instances change one list from the same file: each side's additions and removals stay.
TEST(Settings, ListsKeepTheChangesOfBothInstances) {
  using Languages = std::vector<std::string>;
  struct Case {
    Languages base, first, second, want;
  };
  // In the second case the first instance removes rus; the second still lists it, but only from
  // the base, so it does not return. In the fourth both add rus, which appears once and in the
  // order already on disk. In the last each removes a different entry and nothing remains.
  const Case cases[] = {
      {{"eng"}, {"eng", "rus"}, {"eng", "uzb"}, {"eng", "rus", "uzb"}},
      {{"eng", "rus"}, {"eng"}, {"eng", "rus", "uzb"}, {"eng", "uzb"}},
      {{"eng"}, {"rus"}, {"eng", "uzb"}, {"rus", "uzb"}},
      {{"eng"}, {"eng", "rus"}, {"rus", "eng"}, {"eng", "rus"}},
      {{"eng", "rus"}, {"eng"}, {"rus"}, {}},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    const AppPaths paths = AppPaths::from_dirs(tmp / "data", tmp / "config", tmp / "cache");
    ASSERT_TRUE(paths.ensure_dirs());
    Settings loaded = Settings::embedded_defaults();
    loaded.ocr.languages = c.base;
    ASSERT_TRUE(loaded.save(paths));
    Settings first = loaded, second = loaded;
    first.ocr.languages = c.first;
    second.ocr.languages = c.second;
    ASSERT_TRUE(first.save_changes(paths, loaded));
    auto saved = second.save_changes(paths, loaded);
    ASSERT_TRUE(saved) << saved.error();
    // The returned settings and the file, checked next, must agree, so a caller can use the result
    // as its next base.
    EXPECT_EQ(saved->ocr.languages, c.want) << fmt::format("{} / {}", fmt::join(c.first, ","), fmt::join(c.second, ","));
    EXPECT_EQ(Settings::load(paths).value().ocr.languages, c.want);
  }
}

TEST(Settings, InterleavedSavesOfTwoInstancesMergeEveryList) {
  test::TempDir tmp;
  const AppPaths paths = AppPaths::from_dirs(tmp / "data", tmp / "config", tmp / "cache");
  ASSERT_TRUE(paths.ensure_dirs());
  Settings loaded = Settings::embedded_defaults();
  loaded.ocr.languages = {"eng"};
  ASSERT_TRUE(loaded.save(paths));
  // The erase and the index below need both default sources to be present.
  ASSERT_EQ(loaded.models.sources.size(), 2u);
  const ModelSource mirror{"mirror", "best", "https://mirror.example/{code}.traineddata"};

  Settings first = loaded, second = loaded;
  first.ocr.languages.push_back("rus");
  first.models.sources.push_back(mirror);
  auto first_saved = first.save_changes(paths, loaded);
  ASSERT_TRUE(first_saved) << first_saved.error();
  second.ocr.languages.push_back("uzb");
  // The second instance drops the first source without having seen the mirror, so the merged list
  // must lose one entry and still gain the other.
  second.models.sources.erase(second.models.sources.begin());
  auto second_saved = second.save_changes(paths, loaded);
  ASSERT_TRUE(second_saved) << second_saved.error();
  EXPECT_EQ(second_saved->ocr.languages, (std::vector<std::string>{"eng", "rus", "uzb"}));
  EXPECT_EQ(second_saved->models.sources, (std::vector<ModelSource>{loaded.models.sources[1], mirror}));

  // The first instance, which never saw uzb, takes rus back out against its own last save.
  Settings again = *first_saved;
  std::erase(again.ocr.languages, "rus");
  // Compared with its own last save of eng and rus, the only language change is that rus is gone.
  // Applied to eng, rus and uzb on disk, this leaves eng and uzb.
  auto third = again.save_changes(paths, *first_saved);
  ASSERT_TRUE(third) << third.error();
  const Settings on_disk = Settings::load(paths).value();
  EXPECT_EQ(on_disk.ocr.languages, (std::vector<std::string>{"eng", "uzb"}));
  // This instance still lists the source that the other one removed, but so does its base, so the
  // source is not added again.
  EXPECT_EQ(on_disk.models.sources, second_saved->models.sources);
  EXPECT_EQ(*third, on_disk);
}

}  // namespace
}  // namespace velmar
