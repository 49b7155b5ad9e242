/*
 * Runs the PDF document calls on small files written to a test folder and checks page counts,
 * sizes, text, search hits, pictures and error messages. A test writes bytes, opens them into a
 * PdfDocumentInfo and passes that info with the fixture's engine to the later calls. The info
 * carries path, password and page count, so some tests build one by hand to reach a call without
 * opening the file first. Pictures are judged against mutool, against another render of the same
 * page, or by single pixels. Two tests render on a second thread, which must be joined before the
 * locals it refers to go away.
 */
#include "core/pdf/document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>
#include <tuple>

#include <fmt/format.h>

#include "tests/support/files.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using PdfDocumentTest = test::PdfTest;

TEST_F(PdfDocumentTest, OpenInfoAndPageSizes) {
  fs::path p = write_text_pdf("three.pdf", {{"a"}, {"b"}, {"c"}});
  auto info = pdf_open_info(engine, p, std::nullopt);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->page_count, 3);
  EXPECT_EQ(info->path, p);
  EXPECT_FALSE(info->password);
  auto sizes = pdf_page_sizes(engine, *info);
  ASSERT_TRUE(sizes) << sizes.error();
  ASSERT_EQ(sizes->size(), 3u);
  for (auto [w, h] : *sizes) {
    EXPECT_NEAR(w, 595.276f, 1e-3);
    EXPECT_NEAR(h, 841.89f, 1e-3);
  }
}

// The pages are the ones the tree's kids hold, whatever the Counts say and also where
// the catalogue's Pages is the page itself (its Parent naming itself), and each is found
// by its place in the tree, not by the Counts; a tree without pages is "has no pages".
TEST_F(PdfDocumentTest, PagesAreTheKidsThatExist) {
  const std::string catalogue = "<< /Type /Catalog /Pages 2 0 R >>";
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const auto page = test::small_page_object;
  const auto content = test::small_page_text;
  // Objects are numbered from 1 in the order listed, and page takes the numbers of its parent, its
  // content and its font. In the third case objects 4 and 5 hang under node 3, whose Count says 1,
  // and object 6 hangs under the root, so the page order is K1, K2, K3. Inserting an object shifts
  // the numbers after it, and the references must follow.
  const std::vector<std::tuple<const char*, std::string, std::vector<std::string>>> cases = {
      {"claims 70,000", test::assemble_pdf({catalogue, "<< /Type /Pages /Kids [3 0 R] /Count 70000 >>", page(2, 4, 5),
                                            content("K1"), font}),
       {"K1"}},
      {"claims 9,999,999,999",
       test::assemble_pdf({catalogue, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 9999999999 >>", page(2, 5, 7),
                           page(2, 6, 7), content("K1"), content("K2"), font}),
       {"K1", "K2"}},
      {"counts one too few below",
       test::assemble_pdf({catalogue, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>",
                           "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 1 >>", page(3, 7, 10),
                           page(3, 8, 10), page(2, 9, 10), content("K1"), content("K2"), content("K3"), font}),
       {"K1", "K2", "K3"}},
      {"the catalogue's Pages is the page", test::assemble_pdf({catalogue, page(2, 3, 4), content("K1"), font}), {"K1"}},
      {"the root's Parent is its page",
       test::assemble_pdf({catalogue, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 3 0 R >>", page(2, 4, 5),
                           content("K1"), font}),
       {"K1"}},
      {"no kids", test::assemble_pdf({catalogue, "<< /Type /Pages /Kids [] /Count 0 >>"}), {}},
      {"counts pages it has not", test::assemble_pdf({catalogue, "<< /Type /Pages /Kids [] /Count 3 >>"}), {}},
  };
  for (const auto& [name, bytes, texts] : cases) {
    SCOPED_TRACE(name);
    const fs::path p = dir / fmt::format("{}.pdf", name);
    test::write_bytes(p, bytes);
    auto info = pdf_open_info(engine, p);
    // An empty list of texts marks the trees without pages: opening itself must fail there, so
    // there is no info for the checks below.
    if (texts.empty()) {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error().message(), "pdf error: " + p.string() + " has no pages");
      continue;
    }
    ASSERT_TRUE(info) << info.error();
    ASSERT_EQ(info->page_count, texts.size());
    // Reading each page by index shows that the order is right as well as the number; a failed
    // read turns into "?", which matches none of the texts.
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(pdf_page_text(engine, *info, i).value_or("?"), texts[i]);
    auto sizes = pdf_page_sizes(engine, *info);
    ASSERT_TRUE(sizes) << sizes.error();
    EXPECT_EQ(sizes->size(), texts.size());
    // The last text occurs on the last page only, so one hit with that index shows that search
    // counts pages the same way as the open does. With K1, K2, K3 the hit must be on page 2.
    auto hits = pdf_search(engine, *info, texts.back());
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().page, texts.size() - 1);
  }
}

TEST_F(PdfDocumentTest, DamagedPageTreesFailWhileAnotherDocumentRenders) {
  PdfDocumentInfo other = open(write_text_pdf("other.pdf", {{"other"}}));
  std::atomic<bool> stop{false};
  // The thread only counts, and the checks on its results run on the test's own thread after the
  // join.
  std::atomic<int> renders{0}, failures{0};
  std::thread renderer([&] {
    while (!stop) (pdf_render_page(engine, other, 0, 0.5f) ? renders : failures)++;
  });
  // Waits until one render has ended, so the damaged files below are read while the other document
  // is really in use and not before the thread has started.
  ASSERT_TRUE(test::wait_until([&] { return renders != 0 || failures != 0; }));

  for (const auto& [name, bytes] : test::damaged_page_tree_pdfs()) {
    SCOPED_TRACE(name);
    fs::path p = dir / (name + ".pdf");
    test::write_bytes(p, bytes);
    auto start = std::chrono::steady_clock::now();
    auto info = pdf_open_info(engine, p);
    // The info is made by hand with a page count of 1, so page 0 passes the range check and the
    // render has to meet the damaged tree itself. With the info from the open this could not be
    // tested, because that open must fail.
    auto page = pdf_render_page(engine, PdfDocumentInfo{p, std::nullopt, 1}, 0, 1.0f);
    EXPECT_LT(std::chrono::steady_clock::now() - start, test::kWaitLimit);  // no walk round a loop
    ASSERT_FALSE(info) << info->page_count;
    EXPECT_TRUE(info.error().is(CoreError::Kind::Pdf)) << info.error();
    ASSERT_FALSE(page);
    EXPECT_TRUE(page.error().is(CoreError::Kind::Pdf)) << page.error();
  }
  // The other document keeps rendering afterwards too.
  const int seen = renders;
  // Three more are awaited because the first to finish may have begun before the last damaged file
  // was done. A timeout needs no check here: the count after the join shows it.
  test::wait_until([&] { return renders >= seen + 3; });
  stop = true;
  renderer.join();
  EXPECT_GE(renders, seen + 3);
  EXPECT_EQ(failures, 0);
}

TEST_F(PdfDocumentTest, NullKidsBesidePagesAreDropped) {
  std::string bytes = test::make_text_pdf({{"first"}, {"second"}});
  // This must match the text make_text_pdf writes, character for character; otherwise find returns
  // npos and replace throws.
  const std::string kids = "/Kids [4 0 R 6 0 R ] /Count 2";
  // The new list has five entries and a Count to match: a null, the first page, a dictionary whose
  // only kid is null, the second page, and a null. Two pages must remain, with indexes 0 and 1 and
  // no gap where the nulls stood.
  bytes.replace(bytes.find(kids), kids.size(), "/Kids [null 4 0 R << /Kids [null] >> 6 0 R null] /Count 5");
  fs::path p = dir / "null-kids.pdf";
  test::write_bytes(p, bytes);
  PdfDocumentInfo info = open(p);
  ASSERT_EQ(info.page_count, 2);
  EXPECT_EQ(pdf_page_text(engine, info, 0).value_or("?"), "first");
  EXPECT_EQ(pdf_page_text(engine, info, 1).value_or("?"), "second");
  auto sizes = pdf_page_sizes(engine, info);
  ASSERT_TRUE(sizes) << sizes.error();
  EXPECT_EQ(sizes->size(), 2u);
}

TEST_F(PdfDocumentTest, RenderMatchesMutoolDraw) {
  fs::path p = write_text_pdf("page.pdf", {{"The quick brown fox jumps over the lazy dog.", "Second line (with parens)",
                                       "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ"}});
  auto info = pdf_open_info(engine, p);
  ASSERT_TRUE(info) << info.error();
  auto image = pdf_render_page(engine, *info, 0, 150.0f / 72.0f);
  ASSERT_TRUE(image) << image.error();
  // At 150 dpi the scale is 150 / 72, about 2.083. The page's 595.276 points become 1240.16 pixels
  // and its 841.89 points become 1753.94, so both sides are rounded to the nearest pixel.
  EXPECT_EQ(image->width, 1240u);
  EXPECT_EQ(image->height, 1754u);
  ASSERT_EQ(image->pixels.size(), std::size_t{1240} * 1754 * 4);

  EXPECT_LT(test::mean_difference_to_mutool(*image, p, 0), 2.0);
  std::size_t dark = 0;
  // Steps four bytes at a time and so looks at the red value of each pixel. Two blank pictures
  // would agree with each other, which is why dark pixels are counted besides the comparison with
  // mutool.
  for (std::size_t i = 0; i < image->pixels.size(); i += 4) dark += image->pixels[i] < 128;
  EXPECT_GT(dark, 1000u);  // the text was drawn
}

TEST_F(PdfDocumentTest, RenderIntoReusesTheImageBuffer) {
  // Both pages have the same size, so the second render needs exactly as many bytes as the first
  // and has no reason to allocate.
  PdfDocumentInfo info = open(write_text_pdf("two.pdf", {{"first page"}, {"second page, longer"}}));
  RgbaImage image;
  ASSERT_TRUE(pdf_render_page_into(engine, info, 0, 1.0f, image));
  const std::uint8_t* buffer = image.pixels.data();
  ASSERT_TRUE(pdf_render_page_into(engine, info, 1, 1.0f, image));
  EXPECT_EQ(image.pixels.data(), buffer);
  // A render into a fresh image shows that nothing of the first page is left in the reused buffer.
  auto fresh = pdf_render_page(engine, info, 1, 1.0f);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(image.width, fresh->width);
  EXPECT_EQ(image.height, fresh->height);
  EXPECT_TRUE(image.pixels == fresh->pixels);
  // Pages count from 0 and the upper bound in the message is exclusive, so with two pages index 2
  // is the first one refused.
  auto bad = pdf_render_page_into(engine, info, 2, 1.0f, image);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "pdf error: page 2 out of range (0..2)");
}

// Renders without alpha: RGB as the RGBA render's colours, grey close to its luminance,
// into a buffer reused page after page.
TEST_F(PdfDocumentTest, OpaqueRendersMatchTheColourRender) {
  PdfDocumentInfo info = open(write_text_pdf("two.pdf", {{"first page", "of two"}, {"second page, longer"}}));
  for (PixelKind kind : {PixelKind::Rgb, PixelKind::Grey}) {
    Image image{0, 0, kind, {}};
    const std::uint8_t* buffer = nullptr;
    // The image lives outside this loop so that page 1 is drawn over page 0; the address noted
    // after page 0 is compared once both are done.
    for (std::size_t page : {0u, 1u}) {
      ASSERT_TRUE(pdf_render_page_opaque_into(engine, info, page, 1.5f, image));
      if (page == 0) buffer = image.pixels.data();
      auto rgba = pdf_render_page(engine, info, page, 1.5f);
      ASSERT_TRUE(rgba) << rgba.error();
      ASSERT_EQ(image.width, rgba->width);
      ASSERT_EQ(image.height, rgba->height);
      // The two kinds are compared in different layouts. An RGB picture is widened to RGBA and
      // held against the colour render, which also checks that the colour render is opaque as
      // to_rgba makes it; for grey, the colour render is reduced to grey and held against the
      // picture.
      const Image want = kind == PixelKind::Rgb ? to_rgba(Image{image.width, image.height, kind, image.pixels})
                                                : to_grey(rgba->width, rgba->height, PixelKind::Rgba, rgba->pixels);
      const std::vector<std::uint8_t>& have = kind == PixelKind::Rgb ? rgba->pixels : image.pixels;
      ASSERT_EQ(have.size(), want.pixels.size());
      double diff = 0;
      for (std::size_t i = 0; i < have.size(); ++i) diff += std::abs(int{have[i]} - int{want.pixels[i]});
      // The difference is a mean over all bytes in steps of 0 to 255. RGB must agree almost
      // exactly, while grey may be off by up to one step on average, since the two greys are
      // reached by different routes.
      EXPECT_LT(diff / static_cast<double>(have.size()), kind == PixelKind::Rgb ? 0.01 : 1.0) << page;
    }
    EXPECT_EQ(image.pixels.data(), buffer);  // the second page fits the first one's buffer
  }
  // RGBA has an alpha channel, so the opaque call must refuse it with an error and not fill the
  // image in some other layout.
  Image rgba{0, 0, PixelKind::Rgba, {}};
  auto refused = pdf_render_page_opaque_into(engine, info, 0, 1.0f, rgba);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(CoreError::Kind::Pdf));
}

// Bytes the allocator has handed out and not yet taken back.
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  // Large blocks that malloc maps on their own are not part of uordblks but of hblkhd. Without the
  // second term a picture of 256 KiB could go unnoticed.
  return m.uordblks + m.hblkhd;
}

// A pass over a scan (opaque renders, as OCR and exports do) keeps no page's picture in
// the document's cache, and a page drawn again after its picture left looks the same.
TEST_F(PdfDocumentTest, OpaqueRendersLeaveNoPicturesBehind) {
  constexpr int kSide = 512;
  constexpr std::size_t kPages = 8;
  constexpr std::size_t kPicture = std::size_t{kSide} * kSide;
  std::mt19937 noise(7);
  // The second entry holds the place of the page tree's root, object 2. Its text needs the numbers
  // of all pages and is filled in after the loop.
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (std::size_t i = 0; i < kPages; ++i) {
    // Each page takes three objects in a row: page, picture, content. The first round starts with
    // two objects, so its page is 3, its picture 4 and its content 5; the next page is 6.
    const std::size_t page = objects.size() + 1;
    kids += fmt::format("{} 0 R ", page);
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {0} {0}] /Resources << /XObject "
                                  "<< /Im0 {1} 0 R >> >> /Contents {2} 0 R >>",
                                  kSide, page + 1, page + 2));
    std::string pixels(kPicture, '\0');
    // The seed is fixed, so each run draws the same noise. Noise makes the pages differ from one
    // another and gives the checks at the end a picture that is neither blank nor of one colour.
    for (char& c : pixels) c = static_cast<char>(noise());
    objects.push_back(test::stream_object(
        fmt::format("/Type /XObject /Subtype /Image /Width {0} /Height {0} /ColorSpace /DeviceGray /BitsPerComponent 8",
                    kSide),
        pixels));
    // The matrix stretches the picture's unit square over the whole page of 512 by 512 points, so
    // at scale 1 one sample falls on one pixel.
    objects.push_back(test::stream_object("", fmt::format("q {0} 0 0 {0} 0 0 cm /Im0 Do Q", kSide)));
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages);
  const fs::path pdf = dir / "scan.pdf";
  test::write_bytes(pdf, test::assemble_pdf(objects));
  PdfDocumentInfo info = open(pdf);

  // Takes a block of known size and looks whether the count rises by at least that much. Under a
  // replaced allocator, such as a sanitizer's, the figures need not move, and the limit below
  // would then prove nothing.
  const std::size_t before = heap_in_use();
  auto probe = std::make_unique<char[]>(kPicture);
  // Tells the compiler that the block is used; otherwise it may drop the allocation altogether and
  // the test would be skipped without cause.
  asm volatile("" : : "g"(probe.get()) : "memory");
  if (heap_in_use() < before + kPicture) GTEST_SKIP() << "the allocator does not report what it holds";
  // Must be freed before the baseline is taken. Freed later, it would hide 256 KiB of growth, as
  // much as the limit allows.
  probe.reset();

  Image grey{0, 0, PixelKind::Grey, {}};
  ASSERT_TRUE(pdf_render_page_opaque_into(engine, info, 0, 1.0f, grey));
  const std::vector<std::uint8_t> first = grey.pixels;
  // The baseline comes after one render and after the copy of its pixels, so whatever is set up
  // once and the copy itself do not count as growth. Seven more pages that kept 512 KiB each would
  // add 3.5 MiB, far above the limit of 256 KiB.
  const std::size_t after_one = heap_in_use();
  for (std::size_t page = 1; page < kPages; ++page)
    ASSERT_TRUE(pdf_render_page_opaque_into(engine, info, page, 1.0f, grey));
  // Kept, each picture would hold its data and its decoded pixels: 2 × 256 KiB a page.
  EXPECT_LT(heap_in_use(), after_one + kPicture) << "grew by " << heap_in_use() - after_one;
  // Page 0 again, into the same image: its picture has to be read anew and must give the same
  // bytes.
  ASSERT_TRUE(pdf_render_page_opaque_into(engine, info, 0, 1.0f, grey));
  EXPECT_TRUE(grey.pixels == first);
  // Noise over 256 values puts 255 on about 262144 / 256 = 1024 pixels. That lies well between the
  // bounds of more than 0 and fewer than 32768, whereas a white page would have 262144 of them.
  EXPECT_GT(std::count(first.begin(), first.end(), std::uint8_t{255}), 0);  // not blank or solid
  EXPECT_LT(std::count(first.begin(), first.end(), std::uint8_t{255}), static_cast<long>(kPicture / 8));
}

// A hostile page names one form thirty thousand times, and the form names one picture as
// often: letting go of the page's pictures must not look at every pair.
TEST_F(PdfDocumentTest, LettingGoOfPicturesLooksAtABoundedNumberOfEntries) {
  constexpr int kNames = 30000;
  std::string forms, pictures;
  // All names in the page lead to the one form, object 4, and all names in the form lead to the
  // one picture, object 5. Going through them as pairs would take 30000 × 30000 = 900 million
  // steps, against 60000 for two plain passes.
  for (int i = 0; i < kNames; ++i) {
    forms += fmt::format("/X{} 4 0 R ", i);
    pictures += fmt::format("/X{} 5 0 R ", i);
  }
  const fs::path pdf = dir / "names.pdf";
  test::write_bytes(
      pdf, test::assemble_pdf(
               {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 20 20] /Resources << /XObject << {} >> >> "
                            "/Contents 6 0 R >>",
                            forms),
                test::stream_object(fmt::format("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject "
                                                "<< {} >> >>",
                                                pictures),
                                    "q /X0 Do Q"),
                test::stream_object("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                                    "/BitsPerComponent 8",
                                    "\x40"),
                test::stream_object("", "q 10 0 0 10 0 0 cm /X0 Do Q")}));
  PdfDocumentInfo info = open(pdf);
  std::atomic<bool> done = false;
  Image grey{0, 0, PixelKind::Grey, {}};
  // The render gets a thread of its own so that the wait can give up while it is still running.
  std::thread render([&] {
    EXPECT_TRUE(pdf_render_page_opaque_into(engine, info, 0, 1.0f, grey));
    done = true;
  });
  // The outcome is stored before the join, because the join waits for the render however long it
  // takes and done is set by then in either case.
  const bool ended = test::wait_until([&] { return done.load(); });
  render.join();
  EXPECT_TRUE(ended) << "the render looked at every pair of names";
  // The picture covers 10 by 10 points from the lower left corner of a page of 20 by 20. Rows
  // count from the top, so it fills rows 10 to 19 and columns 0 to 9, and row 15, column 5 is
  // inside it.
  EXPECT_EQ(grey.pixels.at(std::size_t{15} * grey.width + 5), 0x40);  // the picture, in the lower left
}

// One page of `box` with `resources` drawing `content`; `extra` objects follow as 5, 6, ...
std::string drawing_pdf(const std::string& box, const std::string& resources, const std::string& content,
                        const std::vector<std::string>& extra = {}, const std::string& page_entries = "") {
  // The order fixes the object numbers: 1 catalogue, 2 page tree, 3 page, 4 content. Callers write
  // 5 and up into resources for their extra objects, and page_entries goes straight into the
  // page's dictionary, as "/Rotate 270" does.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [{}] /Resources << {} >> /Contents 4 0 R {} >>", box,
                  resources, page_entries),
      test::stream_object("", content)};
  objects.insert(objects.end(), extra.begin(), extra.end());
  return test::assemble_pdf(objects);
}

// A 64 x 64 image mask of stripes two pixels wide and three high, as a stream object.
std::string striped_mask() {
  std::string bits;
  for (int y = 0; y < 64; ++y)
    for (int byte = 0; byte < 8; ++byte) {
      unsigned char b = 0;
      // Packs eight pixels into a byte, leftmost in the highest bit, as PDF images are read. In
      // row 0 the first eight pixels give 0, 0, 1, 1, 0, 0, 1, 1, which is 0x33; from row 3 the
      // stripes swap and the byte is 0xCC.
      for (int x = byte * 8; x < byte * 8 + 8; ++x) b = static_cast<unsigned char>(b << 1 | ((x / 2 + y / 3) % 2));
      bits += static_cast<char>(b);
    }
  return test::stream_object("/Type /XObject /Subtype /Image /Width 64 /Height 64 /ImageMask true /BitsPerComponent 1",
                             bits);
}

// Pages are drawn straight onto the bitmap in its own colour space: no overprint
// simulation (which mutool draw does by default, through DeviceCMYK) and no display list
// (whose replay rounds an image's edges otherwise, one pixel off mutool's direct draw).
// Each page is drawn at the size the render picked pixel for pixel as mutool draws it so, in
// RGB and in grey.
TEST_F(PdfDocumentTest, RenderEqualsMutoolDrawingStraight) {
  struct Case {
    const char* name;
    std::string pdf;
    float dpi;
    std::optional<std::array<int, 3>> centre = {};  // the colour at the page's middle
  };
  // Thin bars and lines at fractional widths, about one pixel wide at 100 dpi, so a small error in
  // placing the page changes many pixels. The box they are used with measures 200.3 by 149.5
  // points, or 278.19 by 207.64 pixels, and has to be fitted to whole ones.
  const std::string lines = [] {
    std::string c = "0 0 1 rg";
    for (int x = 1; x < 200; x += 4) c += fmt::format(" {} 0.7 0.5 150 re", x);
    c += " f 1 0 0 rg";
    for (int y = 1; y < 150; y += 5) c += fmt::format(" 0.3 {} 200 0.5 re", y);
    return c + " f";
  }();
  // In the shading, both inks stand at 0.5 halfway and the function gives 0.25 for red, green and
  // blue; at either end one ink is 0, which gives black. In the overprint case the squares overlap
  // from 80 to 120, so the middle at 100 shows the colour on top.
  const std::vector<Case> cases = {
      // Two inks whose colour is their product: simulated as inks they mix linearly.
      {"DeviceN shading",
       drawing_pdf("0 0 200 200", "/Shading << /S0 6 0 R >>", "q 20 20 160 160 re W n /S0 sh Q",
                   {test::stream_object("/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ mul dup dup }"),
                    "<< /ShadingType 2 /ColorSpace [/DeviceN [/Sa /Sb] /DeviceRGB 5 0 R] /Coords [20 0 180 0] "
                    "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 1] /C1 [1 0] /N 1 >> /Extend [true true] >>"}),
       72},
      // Magenta over cyan with overprint on: simulated, their overlap turns blue.
      {"overprint",
       drawing_pdf("0 0 200 200", "/ExtGState << /G0 << /OP true /op true /OPM 1 >> >>",
                   "1 0 0 0 k 20 20 100 100 re f /G0 gs 0 1 0 0 k 80 80 100 100 re f"),
       72, std::array<int, 3>{255, 0, 255}},
      // A box of fractional corners and size: fitted to whole pixels.
      {"fractional page box", drawing_pdf("0.3 0.7 200.6 150.2", "", lines), 100},
      // A page turned a quarter round drawing an image mask: the turn and the fit.
      {"rotated image mask",
       drawing_pdf("0 0 612 396", "/XObject << /M 5 0 R >>", "q 0.1 0.2 0.6 rg 104.4 34.56 331.2 244.8 cm /M Do Q",
                   {striped_mask()}, "/Rotate 270"),
       100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = dir / (std::string(c.name) + ".pdf");
    test::write_bytes(p, c.pdf);
    auto info = pdf_open_info(engine, p);
    ASSERT_TRUE(info) << info.error();
    auto image = pdf_render_page(engine, *info, 0, c.dpi / 72.0f);
    ASSERT_TRUE(image) << image.error();
    EXPECT_LT(test::mean_difference_to_mutool_fitted(*image, p, 0, {"-O", "0", "-D"}), 0.05);
    if (c.centre) {
      const std::uint8_t* px = &image->pixels[(std::size_t{image->height / 2} * image->width + image->width / 2) * 4];
      EXPECT_EQ((std::array<int, 3>{px[0], px[1], px[2]}), *c.centre);
    }
    // OCR's grey render, as mutool draws the page in grey.
    Image grey{0, 0, PixelKind::Grey, {}};
    ASSERT_TRUE(pdf_render_page_opaque_into(engine, *info, 0, c.dpi / 72.0f, grey));
    const fs::path pgm = dir / "grey.pgm";
    // The exact width and height of our render are passed, with -f to keep mutool from adjusting
    // one of them to the page's proportions; a picture one pixel larger or smaller could not be
    // compared byte by byte.
    test::run_command({"mutool", "draw", "-q", "-c", "gray", "-w", std::to_string(grey.width), "-h",
                       std::to_string(grey.height), "-f", "-O", "0", "-D", "-o", pgm.string(), p.string(), "1"});
    const auto theirs = test::read_pnm(pgm);
    // The loop below indexes both pictures with one counter, so equal sizes and a single channel
    // are a precondition and not just another check.
    ASSERT_TRUE(theirs && theirs->channels == 1 && theirs->width == grey.width && theirs->height == grey.height);
    double sum = 0;
    for (std::size_t i = 0; i < grey.pixels.size(); ++i) sum += std::abs(grey.pixels[i] - theirs->pixels[i]);
    EXPECT_LT(sum / static_cast<double>(grey.pixels.size()), 0.05);
  }
}

TEST_F(PdfDocumentTest, FormFieldsAndAnnotationsAreDrawn) {
  fs::path p = dir / "form.pdf";
  test::write_bytes(p, test::make_form_pdf());
  auto info = pdf_open_info(engine, p);
  ASSERT_TRUE(info) << info.error();
  auto image = pdf_render_page(engine, *info, 0, 1.0f);
  ASSERT_TRUE(image) << image.error();
  // Takes the height from the bottom edge, as PDF coordinates do, and turns it into a row from the
  // top of a picture 842 rows high: 625 becomes row 217.
  auto pixel = [&](int x, int y_from_bottom) {
    const std::uint8_t* px = &image->pixels[(std::size_t(842 - y_from_bottom) * image->width + x) * 4];
    return std::array<int, 4>{px[0], px[1], px[2], px[3]};
  };
  EXPECT_EQ(pixel(200, 625), (std::array<int, 4>{0, 0, 255, 255}));    // field
  EXPECT_EQ(pixel(200, 425), (std::array<int, 4>{255, 0, 0, 255}));    // annotation
  EXPECT_EQ(pixel(200, 225), (std::array<int, 4>{0, 0, 0, 255}));      // page content
  EXPECT_EQ(pixel(50, 50), (std::array<int, 4>{255, 255, 255, 255}));  // background
  EXPECT_LT(test::mean_difference_to_mutool(*image, p, 0, 72), 2.0);
}

TEST_F(PdfDocumentTest, ArgumentErrorsComeBeforeTheFile) {
  // The file does not exist, so an argument error as the answer shows that the scale and page were
  // checked first. The page count of 2 in the info is what the range check goes by.
  PdfDocumentInfo missing{dir / "missing.pdf", std::nullopt, 2};
  struct Case {
    float scale;
    std::size_t page;
    const char* text;
  };
  // NaN compares false with every number, so a check for scales of 0 or less would not catch it
  // alone, nor would it catch infinity.
  const Case cases[] = {
      {0.0f, 0, "pdf error: invalid render scale 0"},
      {-1.0f, 0, "pdf error: invalid render scale -1"},
      {NAN, 0, "pdf error: invalid render scale nan"},
      {INFINITY, 0, "pdf error: invalid render scale inf"},
      {1.0f, 2, "pdf error: page 2 out of range (0..2)"},
      {1.0f, 70000, "pdf error: page 70000 out of range (0..2)"},
  };
  for (const Case& c : cases) {
    auto r = pdf_render_page(engine, missing, c.page, c.scale);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.text);
  }
  // A positive subnormal scale passes the check and reaches the file.
  auto sub = pdf_render_page(engine, missing, 0, 1e-40f);
  ASSERT_FALSE(sub);
  EXPECT_TRUE(sub.error().is(CoreError::Kind::Io));
}

TEST_F(PdfDocumentTest, BadFilesGiveErrors) {
  fs::path good = write_text_pdf("good.pdf", {{"some text"}, {"more text"}});
  std::string bytes = test::read_bytes(good);
  test::write_bytes(dir / "truncated.pdf", bytes.substr(0, 60));
  test::write_bytes(dir / "half.pdf", bytes.substr(0, bytes.size() / 2));
  std::mt19937 rng(5);
  std::string noise(20000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  test::write_bytes(dir / "random.pdf", noise);
  test::write_bytes(dir / "empty.pdf", "");
  fs::create_directory(dir / "folder.pdf");
  // All four paths exist, so the errors are of the Pdf kind, even for the folder; a path that does
  // not exist gives the Io kind, as checked at the end.
  for (const char* name : {"truncated.pdf", "random.pdf", "empty.pdf", "folder.pdf"}) {
    SCOPED_TRACE(name);
    auto r = pdf_open_info(engine, dir / name);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(CoreError::Kind::Pdf)) << r.error();
  }
  // Cut in the middle: what survives may open (repaired), and every page then either
  // renders or is an error.
  auto half = pdf_open_info(engine, dir / "half.pdf");
  if (!half) {
    EXPECT_TRUE(half.error().is(CoreError::Kind::Pdf)) << half.error();
  } else {
    for (std::size_t i = 0; i < half->page_count; ++i) {
      auto page = pdf_render_page(engine, *half, i, 1.0f);
      if (!page) {
        EXPECT_TRUE(page.error().is(CoreError::Kind::Pdf)) << page.error();
      }
    }
  }

  auto missing = pdf_open_info(engine, dir / "missing.pdf");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(CoreError::Kind::Io));
  EXPECT_EQ(missing.error().path(), dir / "missing.pdf");
}

TEST_F(PdfDocumentTest, EncryptedFileNeedsTheRightPassword) {
  fs::path plain = write_text_pdf("plain.pdf", {{"secret text"}});
  fs::path locked = dir / "locked.pdf";
  auto r = test::run_command({"qpdf", "--encrypt", "user-pw", "owner-pw", "256", "--", plain.string(), locked.string()});
  ASSERT_EQ(r.status, 0);
  // No password and a wrong one must give the same message, so a caller cannot tell them apart by
  // it.
  for (std::optional<std::string> pw : {std::optional<std::string>(), std::optional<std::string>("wrong")}) {
    auto info = pdf_open_info(engine, locked, pw);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), "pdf error: password error: a password is required or the password is incorrect");
  }
  auto info = pdf_open_info(engine, locked, std::string("user-pw"));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->page_count, 1);
  // The info keeps the password that worked. The render below is given no other, so it depends on
  // this field to read the file.
  EXPECT_EQ(info->password, "user-pw");
  EXPECT_TRUE(pdf_render_page(engine, *info, 0, 0.5f));
}

TEST_F(PdfDocumentTest, HugeScaleRendersAtTheLargestAllowedSize) {
  fs::path p = write_text_pdf("big.pdf", {{"x"}});
  auto info = pdf_open_info(engine, p);
  ASSERT_TRUE(info);
  // At this scale the page would be 595276 by 841890 pixels, about 5 × 10^11 in all. The render
  // must shrink it to the limits and not fail.
  auto image = pdf_render_page(engine, *info, 0, 1000.0f);
  ASSERT_TRUE(image) << image.error();
  EXPECT_LE(image->width, max_render_side);
  EXPECT_LE(image->height, max_render_side);
  EXPECT_LE(std::uint64_t{image->width} * image->height, max_render_pixels);
  // Shrinking may not go further than needed: at least 99 percent of the allowed pixels are used,
  // and the next check holds the sides to the page's proportions, about 0.707.
  EXPECT_GT(std::uint64_t{image->width} * image->height, max_render_pixels * 99 / 100);
  EXPECT_NEAR(double(image->width) / image->height, 595.276 / 841.89, 1e-3);
  // A scale so small that the bitmap would be empty.
  auto tiny = pdf_render_page(engine, *info, 0, 1e-6f);
  ASSERT_FALSE(tiny);
  // 595.276 × 1e-6 is about 0.0006 and 841.89 × 1e-6 about 0.0008; both round to 0. Unlike too
  // large a scale, this is refused and not adjusted.
  EXPECT_EQ(tiny.error().message(), "pdf error: cannot create a bitmap of 0x0 pixels");
}

}  // namespace
}  // namespace velmar
