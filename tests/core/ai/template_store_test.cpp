/*
 * Checks the folder of prompt templates: how it is seeded with the embedded set, listed, searched
 * by id and protected from overwriting. Listing fills a folder that has no template files, then
 * parses the files and sorts the result by title. Loading looks through the files in name order
 * and falls back to the embedded template, writing it back if its file name is free. Each test
 * works in its own temporary folder, so the real file system, including links and threads, takes
 * part.
 */
#include "core/ai/template_store.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "tests/support/files.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

// The values go into the TOML unescaped, so neither may contain a quote or a backslash.
std::string minimal(std::string_view id, std::string_view title) {
  return fmt::format("id = \"{}\"\ntitle = \"{}\"\nsystem = \"\"\nuser = \"q\"\n", id, title);
}

std::vector<std::string> titles(const std::vector<PromptTemplate>& ts) {
  std::vector<std::string> out;
  for (const auto& t : ts) out.push_back(t.title);
  return out;
}

// Ten titles in sorted order, although eleven files are embedded: _document_qa.toml is written to
// the folder but left out of the list.
const std::vector<std::string> kWriterTitles = {
    "Ariza / Application",          "Bayonnoma / Meeting minutes",        "Hisobot / Report",
    "Ishonchnoma / Power of attorney", "Press-reliz / Press release",     "Rasmiy xat / Official letter",
    "Rezyume (CV) / Resume",        "Shartnoma / Contract",               "Tijoriy taklif / Business proposal",
    "Tushuntirish xati / Explanatory note",
};

TEST(TemplateStore, EmptyFolderIsFilledWithTheEmbeddedSet) {
  TempDir dir;
  // Neither level exists yet, so listing has to create both.
  const fs::path folder = dir / "config" / "prompts";
  auto listed = list_templates(folder);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(titles(*listed), kWriterTitles);
  for (const TemplateFile& f : default_templates()) EXPECT_EQ(read_bytes(folder / f.name), f.text) << f.name;
  auto files = template_files(folder);
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(files->size(), 11u);
  // Files are ordered by byte value, where '_' (0x5F) comes before the lowercase letters.
  EXPECT_EQ(files->front().filename(), "_document_qa.toml");
}

TEST(TemplateStore, OtherFilesDoNotCountAndUserFilesAreListed) {
  TempDir dir;
  // None of these names ends in exactly ".toml", so the folder still counts as empty and gets
  // seeded. The broken contents would make listing fail if they were parsed.
  write_bytes(dir / "notes.txt", "x");
  write_bytes(dir / "Report.TOML", "broken");
  write_bytes(dir / "report.toml.bak", "broken");
  ASSERT_TRUE(list_templates(dir.path()).has_value());
  EXPECT_EQ(read_bytes(dir / "notes.txt"), "x");
  ASSERT_TRUE(fs::exists(dir / "cv.toml"));

  // Once seeded, the files are the truth: removed ones stay removed, new ones appear.
  fs::remove(dir / "cv.toml");
  write_bytes(dir / "Mine.toml", minimal("mine", "Ariza / Application"));
  auto listed = list_templates(dir.path());
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // Ten listed templates, less cv.toml, plus Mine.toml.
  EXPECT_EQ(listed->size(), 10u);
  EXPECT_FALSE(fs::exists(dir / "cv.toml"));
  // Equal titles keep the file order: Mine.toml sorts before application.toml.
  EXPECT_EQ((*listed)[0].id, "mine");
  EXPECT_EQ((*listed)[1].id, "application");
}

TEST(TemplateStore, LoadPrefersTheFirstFileAndRestoresAMissingEmbeddedOne) {
  TempDir dir;
  ASSERT_TRUE(ensure_default_templates(dir.path()).has_value());
  fs::remove(dir / "_document_qa.toml");
  ASSERT_TRUE(list_templates(dir.path()).has_value());
  EXPECT_FALSE(fs::exists(dir / "_document_qa.toml")) << "listing writes nothing back";

  // Unlike listing, loading by id puts a missing embedded file back with its original text.
  auto qa = load_template(dir.path(), "document_qa");
  ASSERT_TRUE(qa.has_value()) << qa.error();
  EXPECT_EQ(qa->max_document_chars, 60000u);
  EXPECT_EQ(read_bytes(dir / "_document_qa.toml"), default_templates()[0].text);

  // Two files now hold this id. Mine.toml is read first because 'M' (0x4D) sorts before '_'
  // (0x5F), so it wins.
  write_bytes(dir / "Mine.toml", minimal("document_qa", "Mine"));
  auto mine = load_template(dir.path(), "document_qa");
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(mine->title, "Mine");
}

TEST(TemplateStore, AFileHoldingAnotherIdIsNeverOverwritten) {
  TempDir dir;
  const std::string other = minimal("other", "Other");
  // The embedded file's name is taken by a template with another id. Loading therefore returns the
  // embedded text without writing it, and the user's file stays as it was.
  write_bytes(dir / "_document_qa.toml", other);
  auto qa = load_template(dir.path(), "document_qa");
  ASSERT_TRUE(qa.has_value()) << qa.error();
  EXPECT_EQ(qa->id, "document_qa");
  EXPECT_EQ(qa->max_document_chars, 60000u);
  EXPECT_EQ(read_bytes(dir / "_document_qa.toml"), other);

  // A dangling link under the name counts as taken as well.
  ASSERT_EQ(::symlink("missing-target", (dir / "cv.toml").c_str()), 0);
  // A taken name is not an error: the call succeeds and returns false for "nothing written".
  // Writing through the link would have created missing-target.
  auto written = write_template_file(dir.path(), "cv.toml", "x");
  ASSERT_TRUE(written.has_value());
  EXPECT_FALSE(*written);
  EXPECT_FALSE(fs::exists(dir / "missing-target"));
}

TEST(TemplateStore, FailuresNameTheFileOrTheFolder) {
  TempDir dir;
  ASSERT_TRUE(ensure_default_templates(dir.path()).has_value());
  write_bytes(dir / "B.toml", "id = \n");
  auto listed = list_templates(dir.path());
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(listed.error().is(CoreError::Kind::Config));
  EXPECT_TRUE(listed.error().text().starts_with((dir / "B.toml").native() + ": TOML parse error at line 1"))
      << listed.error();
  // Loading reads files in name order and stops at the first broken one. B.toml comes before
  // cv.toml, so asking for cv gives the same error as listing.
  auto loaded = load_template(dir.path(), "cv");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().text(), listed.error().text());
  fs::remove(dir / "B.toml");

  // Listing does not parse names that begin with an underscore, so this file does no harm there.
  // Loading does read it, and reaches it before _document_qa.toml.
  write_bytes(dir / "_a.toml", "not toml");
  EXPECT_TRUE(list_templates(dir.path()).has_value());
  loaded = load_template(dir.path(), "document_qa");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_NE(loaded.error().text().find("_a.toml: "), std::string::npos);
  fs::remove(dir / "_a.toml");

  // The byte 0xFF cannot occur in UTF-8. Such a file is reported as an Io error carrying its path,
  // not as a Config error like bad TOML.
  write_bytes(dir / "bad.toml", "id = \"\xFF\"\n");
  listed = list_templates(dir.path());
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(listed.error().is(CoreError::Kind::Io));
  EXPECT_EQ(listed.error().path(), dir / "bad.toml");
  fs::remove(dir / "bad.toml");

  // A folder with a template's name is not skipped; it fails as a file that cannot be read.
  fs::create_directory(dir / "old.toml");
  listed = list_templates(dir.path());
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(listed.error().is(CoreError::Kind::Io));
  EXPECT_EQ(listed.error().path(), dir / "old.toml");
  fs::remove(dir / "old.toml");

  // This id is in no file and not in the embedded set, so there is nothing to restore.
  loaded = load_template(dir.path(), "nope");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "configuration error: prompt template nope not found in " + dir.path().native());
}

TEST(TemplateStore, FolderThatCannotBeMadeOrReadIsAnIoError) {
  TempDir dir;
  write_bytes(dir / "file", "x");
  // "file" is a regular file, so no folder can be created beneath it.
  auto listed = list_templates(dir / "file" / "prompts");
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(listed.error().is(CoreError::Kind::Io));
}

TEST(TemplateStore, JobsListingAnEmptyFolderAtOnceEachSeeTheWholeSet) {
  // Each round takes a fresh folder, so the race to seed it happens again.
  for (int round = 0; round < 5; ++round) {
    TempDir dir;
    // The vector has its full size before the threads start, so each thread's reference stays
    // valid and no two write the same element. The starting value is an error, so a slot left
    // unassigned would fail the check below.
    std::vector<Result<std::vector<PromptTemplate>>> results(6, fail(CoreError::cancelled()));
    std::vector<std::thread> jobs;
    for (auto& r : results) jobs.emplace_back([&r, &dir] { r = list_templates(dir.path()); });
    for (auto& j : jobs) j.join();
    for (const auto& r : results) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(titles(*r), kWriterTitles);
    }
    // Counts every entry, whatever its name, so a leftover temporary file would push the total
    // above the eleven templates.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 11u) << "no temporary files are left";
  }
}

}  // namespace
}  // namespace velmar
