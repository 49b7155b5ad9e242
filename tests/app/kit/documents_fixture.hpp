// A job environment in a fresh folder: the build's PDF engine folder as resources,
// the system's tesseract models linked in as the "best" variant.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/jobs/catalogue.hpp"
#include "core/job_env.hpp"
#include "core/pdf/engine.hpp"
#include "tests/app/kit/run_job.hpp"
#include "tests/support/files.hpp"
#include "tests/support/model_check.hpp"

namespace velmar::test {

class DocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.paths = AppPaths::from_dirs(dir / "data", dir / "config", dir / "cache");
    env.paths.resources_dir = build_dir() / "resources";
    env.settings = Settings::embedded_defaults();
    env.settings.ocr.variant = "best";
    env.settings.ocr.languages = {"eng"};
    // The models the tests' hosts serve are stand-ins, not loadable ones.
    env.model_check = accept_any_model;
    // Links to each model file, so that downloads never write into the system's folder.
    std::filesystem::create_directories(tessdata() / "best");
    for (const auto& e : std::filesystem::directory_iterator(kSystemTessdata))
      if (e.path().extension() == ".traineddata")
        std::filesystem::create_symlink(e.path(), tessdata() / "best" / e.path().filename());
  }
  std::filesystem::path tessdata() const { return env.paths.data_dir / "tessdata"; }
  // The entries of cache/extracted (none once every extraction cleaned up).
  std::size_t extracted_entries() const {
    std::error_code ec;
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(env.paths.cache_dir / "extracted", ec), {}));
  }

  TempDir dir;
  JobEnv env;
  JobContext ctx = JobContext::create(nullptr);
};

// DocumentsTest with the PDF engine the build made bound.
class DocumentsPdfTest : public DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    auto e = ensure_pdfium(build_dir() / "resources" / "pdfium");
    ASSERT_TRUE(e) << e.error();
  }
};

// A text's pages, split at form feeds.
inline std::vector<std::string> split_pages(const std::string& text) {
  std::vector<std::string> pages(1);
  for (char c : text) {
    if (c == '\f') pages.emplace_back();
    else pages.back() += c;
  }
  return pages;
}

}  // namespace velmar::test
