#include "core/ocr/engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "core/util/utf8.hpp"
#include "tests/core/ocr/ocr_pages_fixture.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::kTessdata;
using test::OcrPages;

void link_model(const fs::path& dir, const std::string& code) {
  fs::create_directories(dir);
  fs::create_symlink(kTessdata / (code + ".traineddata"), dir / (code + ".traineddata"));
}

TEST(OcrEngineCreate, ChecksModelFilesInOrder) {
  test::TempDir dir;
  link_model(dir.path(), "uzb");
  struct Case {
    std::vector<std::string> languages;
    std::string missing;
  };
  for (const Case& c : {Case{{"eng", "uzb"}, "eng"}, Case{{"uzb", "eng"}, "eng"}, Case{{"rus", "eng"}, "rus"}}) {
    auto e = OcrEngine::create(dir.path(), c.languages, 300, 3);
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().is(CoreError::Kind::ModelNotInstalled));
    EXPECT_EQ(e.error().message(), "model " + c.missing + " is not installed");
  }
  auto none = OcrEngine::create(dir.path(), {}, 300, 3);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "ocr error: no OCR language selected");
  auto ok = OcrEngine::create(dir.path(), {"uzb"}, 150, 6);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->tessdata_dir(), dir.path());
  EXPECT_EQ(ok->dpi(), 150u);
  EXPECT_EQ(ok->page_seg_mode(), 6u);
}

TEST(OcrEngineCreate, FolderIsNotAModelAndScriptCodesLiveInSubfolders) {
  test::TempDir dir;
  fs::create_directories(dir / "eng.traineddata");
  EXPECT_FALSE(OcrEngine::create(dir.path(), {"eng"}, 300, 3));
  fs::create_directories(dir / "script");
  test::write_bytes(dir / "script" / "Latin.traineddata", "x");
  auto e = OcrEngine::create(dir.path(), {"script/Latin"}, 300, 3);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->languages(), std::vector<std::string>{"script/Latin"});
}

class Recognize : public testing::TestWithParam<std::size_t> {};

TEST_P(Recognize, MatchesTheGroundTruthWithBoxesInsideThePage) {
  const auto& page = test::test_pages()[GetParam()];
  ASSERT_FALSE(OcrPages::get().pdf().empty()) << "LibreOffice could not typeset the test pages";
  RgbaImage img = test::load_rgba(OcrPages::get().png(GetParam()));
  ASSERT_GT(img.width, 2000u);
  auto engine = OcrEngine::create(kTessdata, page.languages, 300, 3);
  ASSERT_TRUE(engine);
  auto r = engine->recognize(img);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_LE(test::char_error_rate(page.text, r->text), 0.02) << r->text;
  EXPECT_GT(r->mean_confidence, 70.f);
  ASSERT_EQ(r->lines.size(), r->words.size());
  ASSERT_GE(r->words.size(), 15u);
  std::string joined;
  for (std::size_t i = 0; i < r->words.size(); ++i) {
    const OcrWord& w = r->words[i];
    EXPECT_GE(w.left, 0);
    EXPECT_GE(w.top, 0);
    EXPECT_GT(w.width, 0);
    EXPECT_GT(w.height, 0);
    EXPECT_LE(w.left + w.width, img.width);
    EXPECT_LE(w.top + w.height, img.height);
    EXPECT_GE(w.confidence, 0);
    EXPECT_LE(w.confidence, 100);
    joined += (i == 0 ? "" : i > 0 && r->lines[i] == r->lines[i - 1] ? " " : "\n") + w.text;
  }
  // The words, joined by line keys, are the page text.
  EXPECT_LE(test::char_error_rate(r->text, joined), 0.0) << joined;
  // Three text lines, each with its own key.
  std::vector<OcrLineKey> keys;
  for (const auto& k : r->lines)
    if (keys.empty() || !(keys.back() == k)) keys.push_back(k);
  EXPECT_EQ(keys.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Languages, Recognize, testing::Range<std::size_t>(0, 4),
                         [](const auto& info) { return test::test_pages()[info.param].name; });

TEST(OcrEngineRecognize, BlurredAndTiltedPageStillMatches) {
  ASSERT_FALSE(OcrPages::get().pdf().empty());
  const fs::path out = OcrPages::get().scratch() / "tilted.png";
  auto r = test::run_command({"convert", OcrPages::get().png(0).string(), "-blur", "0x1.2", "-background", "white",
                              "-rotate", "1.5", out.string()});
  ASSERT_EQ(r.status, 0);
  auto engine = OcrEngine::create(kTessdata, {"eng"}, 300, 3);
  ASSERT_TRUE(engine);
  auto page = engine->recognize(test::load_rgba(out));
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_LE(test::char_error_rate(test::test_pages()[0].text, page->text), 0.03) << page->text;
}

TEST(OcrEngineRecognize, TwoLanguagesAndABlankPage) {
  ASSERT_FALSE(OcrPages::get().pdf().empty());
  auto engine = OcrEngine::create(kTessdata, {"eng", "rus"}, 300, 3);
  ASSERT_TRUE(engine);
  auto rus = engine->recognize(test::load_rgba(OcrPages::get().png(1)));
  ASSERT_TRUE(rus) << rus.error().message();
  EXPECT_LE(test::char_error_rate(test::test_pages()[1].text, rus->text), 0.03) << rus->text;
  auto blank = engine->recognize(test::load_rgba(OcrPages::get().png(4)));
  ASSERT_TRUE(blank) << blank.error().message();
  EXPECT_TRUE(blank->words.empty());
  EXPECT_EQ(test::char_error_rate("", blank->text), 0.0);
}

TEST(OcrEngineRecognize, ThreadsShareOneEngine) {
  ASSERT_FALSE(OcrPages::get().pdf().empty());
  auto engine = OcrEngine::create(kTessdata, {"eng"}, 300, 3);
  ASSERT_TRUE(engine);
  const RgbaImage img = test::load_rgba(OcrPages::get().png(0));
  std::vector<std::string> texts(3);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < texts.size(); ++i)
    threads.emplace_back([&, i] {
      auto r = engine->recognize(img);
      texts[i] = r ? r->text : r.error().message();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(texts[1], texts[2]);
  EXPECT_LE(test::char_error_rate(test::test_pages()[0].text, texts[0]), 0.02);
}

constexpr const char* kThreadsChildVariable = "VELMAR_TEST_OCR_THREADS_CHILD";

// Tesseract asks for several threads per parallel region; a job's recognition must start
// none, whatever OpenMP variables the user's environment holds.
TEST(OcrEngineThreads, OneRecognitionThreadWhateverTheEnvironment) {
  ASSERT_FALSE(OcrPages::get().pdf().empty());
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::vector<std::string> unset = {"-u", "OMP_THREAD_LIMIT", "-u", "OMP_NUM_THREADS", "-u", "OMP_MAX_ACTIVE_LEVELS",
                                          "-u", "OMP_NESTED", "-u", "OMP_DYNAMIC", "-u", "OMP_WAIT_POLICY"};
  const std::vector<std::vector<std::string>> environments = {
      {},
      {"OMP_THREAD_LIMIT=8", "OMP_NUM_THREADS=8", "OMP_MAX_ACTIVE_LEVELS=4", "OMP_NESTED=true", "OMP_DYNAMIC=false",
       "OMP_WAIT_POLICY=active"},
  };
  for (const auto& vars : environments) {
    std::vector<std::string> argv{"env"};
    argv.insert(argv.end(), unset.begin(), unset.end());
    argv.insert(argv.end(), vars.begin(), vars.end());
    argv.insert(argv.end(), {fmt::format("{}=1", kThreadsChildVariable), exe,
                             "--gtest_filter=OcrEngineThreads.JobRecognitionStartsNoThread"});
    auto child = test::run_command(argv);
    EXPECT_EQ(child.status, 0) << child.out;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    EXPECT_EQ(child.out.find("SKIPPED"), std::string::npos) << child.out;
  }
}

// Run by the test above in a fresh process: a job thread recognises one page while this
// thread counts the process's threads.
TEST(OcrEngineThreads, JobRecognitionStartsNoThread) {
  if (std::getenv(kThreadsChildVariable) == nullptr) GTEST_SKIP() << "run by OneRecognitionThreadWhateverTheEnvironment";
  auto engine = OcrEngine::create(kTessdata, {"eng"}, 300, 3);
  ASSERT_TRUE(engine);
  const RgbaImage img = test::load_rgba(OcrPages::get().png(0));
  auto threads_now = [] {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{}));
  };
  const std::size_t before = threads_now();
  std::atomic<bool> finished = false;
  std::string text;
  std::thread job([&] {
    auto r = engine->recognize(img);
    text = r ? r->text : r.error().message();
    finished = true;
  });
  std::size_t most = 0;
  const bool done = test::wait_until(
      [&] {
        most = std::max(most, threads_now());
        return finished.load();
      },
      test::kSlowWaitLimit);
  job.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(most, before + 1);
  EXPECT_LE(test::char_error_rate(test::test_pages()[0].text, text), 0.02) << text;
}

TEST(OcrEngineRecognize, CorruptModelFailsUntilItIsReplaced) {
  ASSERT_FALSE(OcrPages::get().pdf().empty());
  test::TempDir dir;
  test::write_bytes(dir / "eng.traineddata", std::string(4096, '\x7f'));
  auto engine = OcrEngine::create(dir.path(), {"eng"}, 300, 3);
  ASSERT_TRUE(engine);
  const RgbaImage img = test::load_rgba(OcrPages::get().png(0));
  auto first = engine->recognize(img);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "ocr error: tesseract initialisation failed with code -1");
  fs::remove(dir / "eng.traineddata");
  fs::copy_file(kTessdata / "eng.traineddata", dir / "eng.traineddata");
  auto second = engine->recognize(img);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_LE(test::char_error_rate(test::test_pages()[0].text, second->text), 0.02);
}

// An engine given its models' bytes loads those bytes, each language's by its code (a
// script code from its sub-folder), whatever the files in its folder hold or whether
// it exists; the engines of further workers load them too.
TEST(OcrEngineRecognize, LoadsTheBytesItWasGivenNotTheFiles) {
  ASSERT_FALSE(OcrPages::get().pdf().empty());
  test::TempDir dir;
  const std::string unloadable(4096, '\x7f');
  test::write_bytes(dir / "eng.traineddata", unloadable);
  fs::create_directories(dir / "script");
  test::write_bytes(dir / "script/Cyrillic.traineddata", unloadable);
  const auto bytes = [](const std::string& code) {
    return std::make_shared<const std::string>(test::read_bytes(kTessdata / (code + ".traineddata")));
  };
  const std::vector<std::string> languages{"eng", "script/Cyrillic"};
  auto engine = OcrEngine::create(dir.path(), languages, 300, 3, {{"eng", bytes("eng")}, {"script/Cyrillic", bytes("rus")}});
  ASSERT_TRUE(engine) << engine.error();
  const OcrEngine worker = engine->with_same_settings();
  const RgbaImage img = test::load_rgba(OcrPages::get().png(1));
  for (const OcrEngine* e : {static_cast<const OcrEngine*>(&*engine), &worker}) {
    auto page = e->recognize(img);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_LE(test::char_error_rate(test::test_pages()[1].text, page->text), 0.03) << page->text;
  }
  // With the bytes, the folder only names them: one that does not exist serves as well.
  auto nowhere = OcrEngine::create(dir / "no-such-folder", {"eng"}, 300, 3, {{"eng", bytes("eng")}});
  ASSERT_TRUE(nowhere) << nowhere.error();
  auto first = nowhere->recognize(test::load_rgba(OcrPages::get().png(0)));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_LE(test::char_error_rate(test::test_pages()[0].text, first->text), 0.02) << first->text;
  // A language whose bytes are missing is not installed for such an engine.
  auto missing = OcrEngine::create(dir.path(), languages, 300, 3, {{"eng", bytes("eng")}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "model script/Cyrillic is not installed");
}

// A grey page handed over directly gives exactly what its RGBA form gives.
TEST(OcrEngineRecognize, GreyPageMatchesItsRgbaForm) {
  ASSERT_FALSE(OcrPages::get().pdf().empty());
  auto engine = OcrEngine::create(kTessdata, {"eng"}, 300, 3);
  ASSERT_TRUE(engine);
  RgbaImage rgba = test::load_rgba(OcrPages::get().png(0));
  auto from_rgba = engine->recognize(rgba);
  auto from_grey = engine->recognize_grey(to_grey(rgba.width, rgba.height, PixelKind::Rgba, rgba.pixels), 300);
  ASSERT_TRUE(from_rgba && from_grey);
  EXPECT_EQ(from_grey->text, from_rgba->text);
  ASSERT_EQ(from_grey->words.size(), from_rgba->words.size());
  for (std::size_t i = 0; i < from_grey->words.size(); ++i) {
    EXPECT_EQ(from_grey->words[i].text, from_rgba->words[i].text);
    EXPECT_EQ(from_grey->words[i].left, from_rgba->words[i].left);
  }
  EXPECT_EQ(from_grey->mean_confidence, from_rgba->mean_confidence);
}

// Rows of every width modulo 4, cut through the words at the right edge, reach tesseract
// as the picture the tesseract command reads from the same grey PNG: the same words,
// boxes and confidences.
TEST(OcrEngineRecognize, GreyRowsOfEveryWidthReadAsTheCommandReadsThem) {
  ASSERT_FALSE(OcrPages::get().pdf().empty());
  auto engine = OcrEngine::create(kTessdata, {"eng"}, 300, 3);
  ASSERT_TRUE(engine);
  const RgbaImage rgba = test::load_rgba(OcrPages::get().png(0));
  const Image page = to_grey(rgba.width, rgba.height, PixelKind::Rgba, rgba.pixels);
  // The text starts near (236, 246); the crop ends inside its lines.
  constexpr std::uint32_t kLeft = 200, kTop = 200, kHeight = 360;
  ASSERT_GE(page.height, kTop + kHeight);
  for (std::uint32_t width : {1300u, 1301u, 1302u, 1303u}) {
    Image crop{width, kHeight, PixelKind::Grey, {}};
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      const auto row = page.pixels.begin() + std::ptrdiff_t{kTop + y} * page.width + kLeft;
      crop.pixels.insert(crop.pixels.end(), row, row + width);
    }
    auto ours = engine->recognize_grey(crop, 300);
    ASSERT_TRUE(ours) << ours.error().message();
    auto png = encode_png(crop);
    ASSERT_TRUE(png);
    const fs::path file = OcrPages::get().scratch() / fmt::format("crop{}.png", width);
    test::write_bytes(file, std::string(png->begin(), png->end()));
    auto command = test::run_command({"env", "OMP_THREAD_LIMIT=1", "tesseract", file.string(), "stdout", "--tessdata-dir",
                                      kTessdata.string(), "-l", "eng", "--psm", "3", "--dpi", "300", "tsv"});
    ASSERT_EQ(command.status, 0);
    const TsvWords theirs = parse_tesseract_tsv(command.out);
    ASSERT_GE(ours->words.size(), 10u) << width;
    EXPECT_EQ(ours->words, theirs.words) << width;
    EXPECT_EQ(ours->lines, theirs.lines) << width;
  }
}

TEST(OcrEngineRecognize, RefusesBadImagesAndFoldersBeforeTesseract) {
  auto engine = OcrEngine::create(kTessdata, {"eng"}, 300, 3);
  ASSERT_TRUE(engine);
  struct Case {
    RgbaImage image;
    std::string message;
  };
  const Case cases[] = {
      {RgbaImage{32768, 1, std::vector<std::uint8_t>(32768 * 4, 255)},
       "ocr error: image of 32768x1 pixels is larger than tesseract accepts (32767 pixels a side)"},
      {RgbaImage{10, 10, std::vector<std::uint8_t>(12, 255)}, "ocr error: image data does not fit its size 10x10"},
      {RgbaImage{0, 0, {}}, "ocr error: image has no pixels (0x0)"},
  };
  for (const auto& c : cases) {
    auto r = engine->recognize(c.image);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  for (const auto& [grey, message] : {std::pair{Image{4, 4, PixelKind::Rgb, std::vector<std::uint8_t>(48, 255)},
                                                 "ocr error: page image is not grey"},
                                       std::pair{Image{4, 4, PixelKind::Grey, std::vector<std::uint8_t>(15, 255)},
                                                 "ocr error: image data does not fit its size 4x4"}}) {
    auto r = engine->recognize_grey(grey, 300);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), message);
  }
  test::TempDir dir;
  const fs::path bad = dir / std::string("models-\xff");
  link_model(bad, "eng");
  auto odd = OcrEngine::create(bad, {"eng"}, 300, 3);
  ASSERT_TRUE(odd);
  auto r = odd->recognize(RgbaImage{4, 4, std::vector<std::uint8_t>(64, 255)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ocr error: model directory " + path_display(bad) + " is not valid UTF-8");
}

}  // namespace
}  // namespace velmar
