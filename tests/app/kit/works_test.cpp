// The blocking works and the document jobs, each run through its job.
#include <gtest/gtest.h>

#include "app/jobs/catalogue.hpp"
#include "core/ai/api_key.hpp"
#include "core/convert/convert.hpp"
#include "core/convert/office.hpp"
#include "core/util/utf8.hpp"
#include "tests/app/kit/documents_fixture.hpp"
#include "tests/support/fake_key_store.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using F = ConvertFormat;
using Formats = std::vector<ConvertFormat>;
using test::run_job;

class Works : public test::DocumentsPdfTest {
 protected:
  void SetUp() override {
    DocumentsPdfTest::SetUp();
    pdf = dir / "a.pdf";
    test::write_bytes(pdf, test::make_text_pdf({{"Page one text here."}, {"Page two text here."}}));
    for (const char* name : {"b.png", "c.docx", "d.md", "e.xlsx"}) test::write_bytes(dir / name, "x");
  }
  JobOutcome<Formats> targets(std::vector<fs::path> files) {
    return run_job(start_kind<JobKind::convert_targets_job>(runtime, {env, std::move(files)}));
  }
  const JobRuntime runtime;
  fs::path pdf;
};

TEST_F(Works, ConvertTargetsKeepWhatEveryFileOffers) {
  struct Case {
    std::vector<std::string> files;
    Formats formats;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"a.pdf"}, {F::Txt, F::Docx, F::Png, F::Jpg}},
      {{"b.png"}, {F::Pdf, F::Txt, F::Docx}},
      {{"a.pdf", "b.png"}, {F::Txt, F::Docx}},
      {{"b.png", "a.pdf", "a.pdf"}, {F::Txt, F::Docx}},
      {{"a.pdf", "c.docx"}, {F::Txt}},  // with or without the office converter
  };
  for (const Case& c : cases) {
    std::vector<fs::path> files;
    for (const std::string& f : c.files) files.push_back(dir / f);
    auto got = targets(files);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.formats) << testing::PrintToString(c.files);
  }
}

TEST_F(Works, ConvertTargetsFailOnTheFirstFileWithoutAFormat) {
  for (const auto& [files, bad] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"a.pdf", "d.md"}, "d.md"}, {{"e.xlsx", "d.md"}, "e.xlsx"}, {{"b.png", "e.xlsx", "a.pdf"}, "e.xlsx"}}) {
    std::vector<fs::path> paths;
    for (const std::string& f : files) paths.push_back(dir / f);
    auto got = targets(paths);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), JobError::failed("conversion error: " + path_display(dir / bad)));
  }
}

TEST_F(Works, ModelListImportRowsAndRemoval) {
  auto listed = run_job(start_kind<JobKind::model_list_job>(runtime, env));
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_FALSE(listed->first.empty());
  std::vector<std::string> best;
  for (const InstalledModel& m : listed->second)
    if (m.source == "best") best.push_back(m.code);
  EXPECT_EQ(best, test::system_model_codes());

  const fs::path mine = dir / "mine.traineddata";
  fs::copy_file(test::kSystemTessdata / "eng.traineddata", mine);
  auto imported = run_job(start_kind<JobKind::model_import_job>(runtime, {env, {mine}}));
  ASSERT_TRUE(imported) << imported.error().text();
  ASSERT_EQ(imported->size(), 1u);
  EXPECT_TRUE((*imported)[0].custom);
  EXPECT_TRUE(fs::exists((*imported)[0].path));

  auto rows = run_job(start_kind<JobKind::ocr_language_rows_job>(runtime, {env, {"uzb", "eng", "kaa_Latn"}}));
  ASSERT_TRUE(rows) << rows.error().text();
  std::vector<std::pair<std::string, bool>> seen;
  for (const OcrLanguageRow& r : *rows)
    if (r.code == "eng" || r.code == "uzb" || r.code == "kaa_Latn") seen.emplace_back(r.code, r.installed);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"eng", true}, {"kaa_Latn", false}, {"uzb", true}}));

  auto removed = run_job(start_kind<JobKind::model_remove_job>(runtime, {env, (*imported)[0]}));
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_TRUE(removed->empty());
  EXPECT_FALSE(fs::exists((*imported)[0].path));
}

TEST_F(Works, ModelJobFailures) {
  const fs::path empty_pack = dir / "pack";
  fs::create_directories(empty_pack);
  auto imported = run_job(start_kind<JobKind::model_import_job>(runtime, {env, {empty_pack}}));
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(),
            JobError::failed("configuration error: " + path_display(empty_pack) + " contains no traineddata files"));

  InstalledModel outside{"eng", "best", test::kSystemTessdata / "eng.traineddata", 0, false};
  auto removed = run_job(start_kind<JobKind::model_remove_job>(runtime, {env, outside}));
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().text().ends_with(" is outside the model directory")) << removed.error().text();
  EXPECT_TRUE(fs::exists(outside.path));

  // Import checks the flag before each path.
  auto cancelled = start_kind<JobKind::model_import_job>(runtime, {env, {empty_pack}});
  cancelled.cancel.cancel();
  EXPECT_EQ(run_job(std::move(cancelled)).error(), JobError::cancelled());
}

TEST_F(Works, SofficeDetectionIgnoresTheSetting) {
  auto found = run_job(start_kind<JobKind::soffice_detect_job>(runtime, {}));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, find_soffice(std::nullopt));
}

TEST_F(Works, KeyJobsTable) {
  test::FakeKeyStore store;
  ASSERT_TRUE(store_api_key("anthropic", "sk-old"));
  struct Case {
    std::string name;
    std::optional<std::string> store_error;
    JobKind kind;
    std::string provider, key;
    JobOutcome<bool> outcome;
    std::optional<std::string> stored_after;  // the anthropic entry
  };
  const std::vector<Case> cases = {
      {"blank key kept out", std::nullopt, JobKind::api_key_save_job, "anthropic", "   ",
       std::unexpected(JobError::failed("configuration error: keychain: refusing to store a blank API key for anthropic")),
       "sk-old"},
      {"status with a key", std::nullopt, JobKind::api_key_status_job, "anthropic", "", true, "sk-old"},
      {"store failure on status", "locked", JobKind::api_key_status_job, "anthropic", "",
       std::unexpected(JobError::failed("configuration error: keychain: locked")), "sk-old"},
      {"store failure on save", "locked", JobKind::api_key_save_job, "anthropic", "sk-new",
       std::unexpected(JobError::failed("configuration error: keychain: locked")), "sk-old"},
      {"store failure on removal", "locked", JobKind::api_key_remove_job, "anthropic", "",
       std::unexpected(JobError::failed("configuration error: keychain: locked")), "sk-old"},
      {"local like any other", std::nullopt, JobKind::api_key_status_job, "local", "", false, "sk-old"},
      {"save trims", std::nullopt, JobKind::api_key_save_job, "anthropic", " sk-new\n", true, "sk-new"},
      {"removal", std::nullopt, JobKind::api_key_remove_job, "anthropic", "", false, std::nullopt},
      {"removal of nothing", std::nullopt, JobKind::api_key_remove_job, "anthropic", "", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.fail_with(c.store_error);
    const ApiKeyJobRequest request{c.provider, c.key};
    JobOutcome<bool> got = c.kind == JobKind::api_key_save_job
                               ? run_job(start_kind<JobKind::api_key_save_job>(runtime, request))
                           : c.kind == JobKind::api_key_remove_job
                               ? run_job(start_kind<JobKind::api_key_remove_job>(runtime, request))
                               : run_job(start_kind<JobKind::api_key_status_job>(runtime, request));
    EXPECT_EQ(got, c.outcome);
    store.fail_with(std::nullopt);
    EXPECT_EQ(*load_api_key("anthropic"), c.stored_after);
  }
}

TEST_F(Works, ConvertAndAskRead) {
  const fs::path out = dir / "out";
  fs::create_directories(out);
  auto converted = run_job(start_kind<JobKind::convert_job>(runtime, {env, {pdf, pdf}, F::Txt, out}));
  ASSERT_TRUE(converted) << converted.error().text();
  EXPECT_EQ(*converted, (std::vector<fs::path>{out / "a.txt", out / "a (2).txt"}));
  EXPECT_EQ(test::read_bytes(out / "a.txt"), test::read_bytes(out / "a (2).txt"));

  auto beside = run_job(start_kind<JobKind::convert_job>(runtime, {env, {pdf}, F::Txt, std::nullopt}));
  ASSERT_TRUE(beside) << beside.error().text();
  EXPECT_EQ(*beside, std::vector<fs::path>{dir / "a.txt"});

  auto read = run_job(start_kind<JobKind::ask_read_job>(runtime, {env, pdf, {}}));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(**read, test::read_bytes(dir / "a.txt"));

  auto cancelled = start_kind<JobKind::convert_job>(runtime, {env, {pdf}, F::Txt, out});
  cancelled.cancel.cancel();
  EXPECT_EQ(run_job(std::move(cancelled)).error(), JobError::cancelled());
}

// Without the PDF engine nothing converts, not even a file that involves no PDF. Runs
// only in a process where the engine was never bound (ctest runs each test alone).
class NoPdfEngine : public test::DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    env.paths.resources_dir = dir / "resources";
    if (ensure_pdfium(dir / "nowhere")) GTEST_SKIP() << "the PDF engine is bound in this process";
  }
};

TEST_F(NoPdfEngine, EveryConversionFailsWithTheEnginesError) {
  const fs::path txt = dir / "plain.txt";
  test::write_bytes(txt, "text");
  const JobRuntime runtime;
  auto got = run_job(start_kind<JobKind::convert_targets_job>(runtime, {env, {txt}}));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("pdf error: cannot load pdfium from " +
                                             path_display(env.paths.pdfium_dir())))
      << got.error().text();
  auto converted = convert_document(txt, F::Odt, dir.path(), env, ctx);
  ASSERT_FALSE(converted);
  EXPECT_TRUE(converted.error().is(CoreError::Kind::Pdf));
  EXPECT_FALSE(fs::exists(dir / "plain.odt"));
}

}  // namespace
}  // namespace velmar
