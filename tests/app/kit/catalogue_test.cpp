#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/jobs/catalogue.hpp"
#include "core/ai/api_key.hpp"
#include "tests/app/kit/run_job.hpp"
#include "tests/support/fake_key_store.hpp"
#include "tests/support/files.hpp"

namespace velmar {
namespace {

using test::run_job;

TEST(JobCatalogue, TwentyNineKindsWithTheirRunModes) {
  std::set<std::string_view> names;
  int async = 0;
  for (const JobKindInfo& info : kJobKinds) {
    names.insert(info.name);
    async += info.mode == RunMode::async ? 1 : 0;
  }
  EXPECT_EQ(names.size(), 29u);
  EXPECT_EQ(async, 15);
  EXPECT_EQ(job_kind_info(JobKind::pdf_tool_job).mode, RunMode::blocking);
  EXPECT_TRUE(job_kind_info(JobKind::pdf_tool_job).reports_progress);
  EXPECT_EQ(job_kind_info(JobKind::update_check_job).name, "update_check_job");
}

TEST(JobCatalogue, KeyJobsThroughTheStore) {
  test::FakeKeyStore store;
  set_key_store(&store);
  const JobRuntime rt;
  auto saved = run_job(start_kind<JobKind::api_key_save_job>(rt, {"openai_compatible", "  sk-1  "}));
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  EXPECT_TRUE(*saved);
  EXPECT_EQ(*load_api_key("openai_compatible"), std::optional<std::string>("sk-1"));
  EXPECT_EQ(*run_job(start_kind<JobKind::api_key_status_job>(rt, {"openai_compatible", ""})), true);
  EXPECT_EQ(*run_job(start_kind<JobKind::api_key_remove_job>(rt, {"openai_compatible", ""})), false);
  EXPECT_EQ(*run_job(start_kind<JobKind::api_key_status_job>(rt, {"openai_compatible", ""})), false);
  auto unknown = run_job(start_kind<JobKind::api_key_status_job>(rt, {"nobody", ""}));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), JobError::failed("configuration error: unknown ai provider: nobody"));
  set_key_store(nullptr);
}

TEST(JobCatalogue, TemplateListSeedsTheDefaults) {
  test::TempDir dir;
  auto listed = run_job(start_kind<JobKind::template_list_job>(JobRuntime{}, dir / "prompts"));
  ASSERT_TRUE(listed.has_value()) << listed.error().text();
  // Eleven files are written; the one whose name starts with "_" is not listed.
  EXPECT_EQ(listed->size(), 10u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "prompts"), {}), 11);
}

TEST(JobCatalogue, LanguageListFromTheEmbeddedCatalogue) {
  test::TempDir dir;
  JobEnv env{AppPaths::from_dirs(dir / "d", dir / "c", dir / "k"), Settings::embedded_defaults(), ModelLocks()};
  auto languages = run_job(start_kind<JobKind::language_list_job>(JobRuntime{}, env));
  ASSERT_TRUE(languages.has_value()) << languages.error().text();
  EXPECT_EQ(languages->size(), 205u);
}

}  // namespace
}  // namespace velmar
