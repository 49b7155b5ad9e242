// The document cache, observed through the process's open file descriptors.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include <fmt/format.h>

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

// Grey renders of every page of `info` at `scale`, one after the other.
std::vector<std::vector<std::uint8_t>> grey_renders(const PdfEngine& engine, const PdfDocumentInfo& info, float scale) {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t i = 0; i < info.page_count; ++i) {
    Image image{0, 0, PixelKind::Grey, {}};
    if (!pdf_render_page_opaque_into(engine, info, i, scale, image)) return {};
    out.push_back(std::move(image.pixels));
  }
  return out;
}

// Runs work(thread, round) on four threads at once; the count of calls that answered false.
int failures_side_by_side(int rounds, const std::function<bool(int, int)>& work) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round)
        if (!work(t, round)) ++failures;
    });
  for (auto& t : threads) t.join();
  return failures;
}

// Threads on one document each work on an open document of their own and see what one
// thread alone sees; afterwards the spare entries go before another file's only one.
TEST_F(DocumentCacheTest, ThreadsOnOneDocumentSeeWhatOneThreadSees) {
  std::vector<std::vector<std::string>> pages;
  for (int i = 0; i < 8; ++i) pages.push_back({fmt::format("Page {} of eight", i + 1), std::string(i + 1, 'x')});
  const fs::path eight = dir / "eight.pdf";
  test::write_bytes(eight, test::make_text_pdf(pages));
  ASSERT_TRUE(pdf_open_info(engine, file(1)));
  auto info = pdf_open_info(engine, eight);
  ASSERT_TRUE(info) << info.error();
  const auto alone = grey_renders(engine, *info, 0.5f);
  ASSERT_EQ(alone.size(), 8u);
  EXPECT_EQ(failures_side_by_side(6, [&](int t, int round) {
              const std::size_t page = static_cast<std::size_t>(t * 2 + round) % 8;
              Image image{0, 0, PixelKind::Grey, {}};
              auto text = pdf_page_text(engine, *info, page);
              return pdf_render_page_opaque_into(engine, *info, page, 0.5f, image) && image.pixels == alone[page] &&
                     text && *text == pages[page][0] + "\n" + pages[page][1];
            }),
            0);
  auto open = open_files();
  EXPECT_LE(open.size(), 4u);
  EXPECT_EQ(open.count("doc1.pdf"), 1u);
  EXPECT_GE(open.count("eight.pdf"), 1u);
}

// MuPDF points the JPEG 2000 decoder's allocator at one context for the whole process;
// documents decoding such pictures side by side each keep their own.
TEST_F(DocumentCacheTest, JpegTwoThousandPicturesDecodeSideBySide) {
  const fs::path jp2 = dir / "picture.jp2";
  ASSERT_EQ(test::run_command({"convert", "-size", "300x300", "radial-gradient:white-navy", jp2.string()}).status, 0);
  const std::string picture = test::read_bytes(jp2);
  auto stream = [](const std::string& dict, const std::string& data) {
    return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, data.size(), data);
  };
  const fs::path pdf = dir / "jpx.pdf";
  test::write_bytes(pdf, test::assemble_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /P 5 0 R >> >> "
      "/Contents 4 0 R >>",
      stream("", "q 200 0 0 200 0 0 cm /P Do Q\n"),
      stream("/Type /XObject /Subtype /Image /Width 300 /Height 300 /Filter /JPXDecode", picture),
  }));
  auto info = pdf_open_info(engine, pdf);
  ASSERT_TRUE(info) << info.error();
  const auto alone = grey_renders(engine, *info, 1.0f);
  ASSERT_EQ(alone.size(), 1u);
  ASSERT_EQ(alone[0].size(), 200u * 200u);
  // The picture was drawn: the middle is light, the corners dark.
  EXPECT_GT(alone[0][100 * 200 + 100], 200);
  EXPECT_LT(alone[0][0], 100);
  EXPECT_EQ(failures_side_by_side(20, [&](int, int) {
              Image image{0, 0, PixelKind::Grey, {}};
              return pdf_render_page_opaque_into(engine, *info, 0, 1.0f, image) && image.pixels == alone[0];
            }),
            0);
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
