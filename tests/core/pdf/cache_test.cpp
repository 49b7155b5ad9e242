// The document cache, observed through the process's open file descriptors.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/pdf/document.hpp"
#include "tests/support/files.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The files below `dir` that the process holds open, one entry per descriptor.
std::multiset<std::string> open_files_in(const fs::path& dir) {
  std::multiset<std::string> names;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(fd.path(), ec);
    if (!ec && target.parent_path() == dir) names.insert(target.filename().string());
  }
  return names;
}

class DocumentCacheTest : public test::PdfTest {
 protected:
  void SetUp() override {
    PdfTest::SetUp();
    for (int i = 1; i <= 5; ++i)
      test::write_bytes(file(i), test::make_text_pdf(std::vector<std::vector<std::string>>(i, {"page"})));
  }
  fs::path file(int i) const { return dir / ("doc" + std::to_string(i) + ".pdf"); }
  std::multiset<std::string> open_files() const { return open_files_in(fs::canonical(dir.path())); }
};

TEST_F(DocumentCacheTest, KeepsFourDocumentsLeastRecentlyUsedFirst) {
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(pdf_open_info(engine, file(i)));
  EXPECT_EQ(open_files(), (std::multiset<std::string>{"doc1.pdf", "doc2.pdf", "doc3.pdf", "doc4.pdf"}));
  // A hit keeps the entry and makes it the most recently used.
  auto info1 = pdf_open_info(engine, file(1));
  ASSERT_TRUE(info1);
  EXPECT_EQ(info1->page_count, 1);
  ASSERT_TRUE(pdf_open_info(engine, file(5)));
  EXPECT_EQ(open_files(), (std::multiset<std::string>{"doc1.pdf", "doc3.pdf", "doc4.pdf", "doc5.pdf"}));
  // Using an evicted document through its info opens it again.
  auto info2 = PdfDocumentInfo{file(2), std::nullopt, 2};
  ASSERT_TRUE(pdf_render_page(engine, info2, 1, 0.25f));
  EXPECT_EQ(open_files(), (std::multiset<std::string>{"doc1.pdf", "doc2.pdf", "doc4.pdf", "doc5.pdf"}));
}

TEST_F(DocumentCacheTest, RewrittenFileReplacesItsStaleEntry) {
  ASSERT_EQ(pdf_open_info(engine, file(1))->page_count, 1);
  test::write_bytes(file(1), test::make_text_pdf({{"a"}, {"b"}, {"c"}}));
  auto info = pdf_open_info(engine, file(1));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->page_count, 3);
  EXPECT_EQ(open_files(), (std::multiset<std::string>{"doc1.pdf"}));
}

TEST_F(DocumentCacheTest, PasswordsMakeKeysAndAFailedOpenCachesNothing) {
  fs::path locked = dir / "locked.pdf";
  auto r = test::run_command({"qpdf", "--encrypt", "user", "owner", "256", "--", file(2).string(), locked.string()});
  ASSERT_EQ(r.status, 0);
  ASSERT_TRUE(pdf_open_info(engine, locked, std::string("user")));
  EXPECT_EQ(open_files().count("locked.pdf"), 1u);
  EXPECT_FALSE(pdf_open_info(engine, locked, std::string("wrong")));
  EXPECT_EQ(open_files().count("locked.pdf"), 1u);
  // Another password is another key; it replaces the entry of the same path.
  auto owner = pdf_open_info(engine, locked, std::string("owner"));
  ASSERT_TRUE(owner) << owner.error();
  EXPECT_EQ(owner->page_count, 2);
  EXPECT_EQ(open_files().count("locked.pdf"), 1u);
}

TEST_F(DocumentCacheTest, ThreadsShareTheCache) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        int i = 1 + (t + round) % 5;
        auto info = pdf_open_info(engine, file(i));
        if (!info || info->page_count != i) {
          ++failures;
          continue;
        }
        auto text = pdf_page_text(engine, *info, static_cast<std::size_t>(i - 1));
        auto image = pdf_render_page(engine, *info, 0, 0.2f);
        if (!text || *text != "page" || !image || image->width != 119) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_LE(open_files().size(), 4u);
}

TEST_F(DocumentCacheTest, DamagedFileIsNotCached) {
  test::write_bytes(dir / "bad.pdf", "%PDF-1.4\nthis is not a PDF body\n");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto info = pdf_open_info(engine, dir / "bad.pdf");
    ASSERT_FALSE(info);
    EXPECT_TRUE(info.error().is(CoreError::Kind::Pdf));
  }
  EXPECT_TRUE(open_files().empty());
}

}  // namespace
}  // namespace velmar
