/*
 * Reads text, words and lines from page images with Tesseract. Creating an engine only checks its
 * settings and models; the Tesseract instance is built by the first recognition and reused by
 * later ones under the engine's lock. An RGBA page is checked and turned grey, then takes the same
 * path as a grey one: copied into a leptonica picture, recognised, its texts checked as UTF-8 and
 * parsed. For parallel work, worker 0 uses the caller's engine and the other workers get engines
 * with the same settings but their own lock and instance.
 */
#include "core/ocr/engine.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/image/image.hpp"
#include "core/ocr/tesseract_library.hpp"
#include "core/util/ordered_work.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

// The settings are written only before an engine is handed out, so they are read without the lock.
// The mutex cannot be moved, so the state lives on the heap and moving an engine moves just the
// pointer; a moved-from engine has no state and must not be used.
struct OcrEngine::State {
  std::filesystem::path tessdata_dir;
  std::vector<std::string> languages;
  std::uint32_t dpi = 0;
  std::uint32_t page_seg_mode = 0;
  std::vector<ModelData> models;  // empty: read from tessdata_dir at initialisation
  std::mutex lock;
  bool poisoned = false;                            // guarded by lock
  TesseractPtr instance;                            // guarded by lock
};

namespace {

// The standard wording of a UTF-8 decoding error, or nothing for valid text.
std::optional<std::string> utf8_error(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The number of continuation bytes the lead byte calls for. 99 marks bytes that cannot start a
    // character: stray continuations (80 to BF), C0 and C1 (only overlong forms) and F5 upwards
    // (past U+10FFFF).
    std::size_t need = b < 0x80 ? 0 : (b >= 0xC2 && b <= 0xDF) ? 1 : (b >= 0xE0 && b <= 0xEF) ? 2 : (b >= 0xF0 && b <= 0xF4) ? 3 : 99;
    if (need == 99) return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    std::size_t k = 1;
    for (; k <= need; ++k) {
      if (i + k >= s.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const auto c = static_cast<unsigned char>(s[i + k]);
      // Only the first continuation byte has narrower bounds: after E0 and F0 they shut out
      // overlong forms, after ED the surrogates, after F4 values above U+10FFFF.
      unsigned char lo = 0x80, hi = 0xBF;
      if (k == 1) {
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
      }
      // k counts the bytes that were good before this one: E2 82 41 at index 0 gives "2 bytes from
      // index 0".
      if (c < lo || c > hi) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += need + 1;
  }
  return std::nullopt;
}

Status check_page_image(std::uint32_t width, std::uint32_t height, std::size_t bytes, unsigned channels) {
  if (width == 0 || height == 0)
    return fail(CoreError::ocr(fmt::format("image has no pixels ({}x{})", width, height)));
  // Widened before multiplying, since 32 bits are too few: 70000 x 70000 is already 4.9 billion.
  if (bytes != std::size_t{width} * height * channels)
    return fail(CoreError::ocr(fmt::format("image data does not fit its size {}x{}", width, height)));
  if (width > kMaxOcrImageSide || height > kMaxOcrImageSide)
    return fail(CoreError::ocr(fmt::format("image of {}x{} pixels is larger than tesseract accepts ({} pixels a side)",
                                           width, height, kMaxOcrImageSide)));
  return {};
}

// Keeps a plain pointer to the library, which must therefore outlive the picture. pixDestroy wants
// the address of a pointer, hence the by-value parameter.
struct PixDelete {
  const TesseractLibrary* lib;
  void operator()(Pix* pix) const { lib->pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDelete>;

// Leptonica keeps the pixels of each 32-bit word in big-endian order.
std::uint32_t leptonica_word(std::uint32_t bytes_in_order) {
  // On a little-endian machine the bytes 01 02 03 04 load as 0x04030201; the swap gives
  // 0x01020304, with the leftmost pixel in the top byte.
  return std::endian::native == std::endian::little ? std::byteswap(bytes_in_order) : bytes_in_order;
}

// An 8-bit leptonica picture of the grey rows: each row copied as it is with zero pad
// bytes, then its words put in leptonica's order. Null when leptonica has no memory.
PixPtr grey_pix(const TesseractLibrary& lib, const Image& grey) {
  PixPtr pix(lib.pixCreateNoInit(static_cast<l_int32>(grey.width), static_cast<l_int32>(grey.height), 8),
             PixDelete{&lib});
  if (!pix) return pix;
  l_uint32* data = lib.pixGetData(pix.get());
  const auto wpl = static_cast<std::size_t>(lib.pixGetWpl(pix.get()));
  for (std::size_t y = 0; y < grey.height; ++y) {
    l_uint32* out = data + y * wpl;
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    std::memcpy(bytes, grey.pixels.data() + y * grey.width, grey.width);
    // A row fills whole 32-bit words: a width of 5 takes 2 words, so 3 bytes are padding. The
    // picture is created uninitialised, so they would otherwise hold stray values.
    std::memset(bytes + grey.width, 0, 4 * wpl - grey.width);
    for (std::size_t x = 0; x < wpl; ++x) out[x] = leptonica_word(out[x]);
  }
  return pix;
}

// Shared by the check in create and by read_models, so both look at the same file.
std::filesystem::path model_file(const std::filesystem::path& dir, std::string_view code) {
  return dir / fmt::format("{}.{}", code, "traineddata");
}

// The languages' model files as they are now.
Result<std::vector<ModelData>> read_models(const std::filesystem::path& dir, const std::vector<std::string>& languages) {
  std::vector<ModelData> models;
  for (const std::string& code : languages) {
    const std::filesystem::path file = model_file(dir, code);
    auto bytes = read_model_file(file, file);
    // One unreadable model fails the whole set; no language is silently left out.
    if (!bytes) return fail(bytes.error());
    models.push_back({code, *std::move(bytes)});
  }
  return models;
}

}  // namespace

OcrEngine::OcrEngine(std::unique_ptr<State> state) : state_(std::move(state)) {}
OcrEngine::OcrEngine(OcrEngine&&) noexcept = default;
OcrEngine& OcrEngine::operator=(OcrEngine&&) noexcept = default;
OcrEngine::~OcrEngine() = default;

// The copy starts without an instance and unpoisoned, whatever the state of this engine, and
// builds its own instance at its first page.
OcrEngine OcrEngine::with_same_settings() const {
  auto state = std::make_unique<State>();
  state->tessdata_dir = state_->tessdata_dir;
  state->languages = state_->languages;
  state->dpi = state_->dpi;
  state->page_seg_mode = state_->page_seg_mode;
  state->models = state_->models;
  return OcrEngine(std::move(state));
}

OcrWorkers::OcrWorkers(const OcrEngine& lent, std::size_t pages) : lent_(lent) {
  // Never more engines than pages: 3 pages, with both other limits higher, give n = 3 and two
  // extra engines. No pages count as one, which needs no extra.
  const std::size_t n = std::min({usable_cores(), kMaxWorkers, std::max<std::size_t>(pages, 1)});
  for (std::size_t w = 1; w < n; ++w) extra_.push_back(lent.with_same_settings());
}

const OcrEngine& OcrWorkers::engine(std::size_t worker) const {
  // Extras start at worker 1, so worker 2 uses extra_[1]. The index must be below the number of
  // workers settled in the constructor.
  return worker == 0 ? lent_ : extra_[worker - 1];
}

const std::filesystem::path& OcrEngine::tessdata_dir() const { return state_->tessdata_dir; }
const std::vector<std::string>& OcrEngine::languages() const { return state_->languages; }
std::uint32_t OcrEngine::dpi() const { return state_->dpi; }
std::uint32_t OcrEngine::page_seg_mode() const { return state_->page_seg_mode; }

Result<OcrEngine> OcrEngine::create(std::filesystem::path tessdata_dir, std::vector<std::string> languages,
                                    std::uint32_t dpi, std::uint32_t page_seg_mode, std::vector<ModelData> models) {
  if (languages.empty()) return fail(CoreError::ocr("no OCR language selected"));
  for (const auto& code : languages) {
    std::error_code ec;
    // With models supplied, the directory is not consulted. Otherwise a file system error counts
    // as a missing model instead of throwing, because of ec.
    const bool there = models.empty()
                           ? std::filesystem::is_regular_file(model_file(tessdata_dir, code), ec)
                           : std::any_of(models.begin(), models.end(), [&](const ModelData& m) { return m.code == code; });
    if (!there) return fail(CoreError::model_not_installed(code));
  }
  auto state = std::make_unique<State>();
  state->tessdata_dir = std::move(tessdata_dir);
  state->languages = std::move(languages);
  state->dpi = dpi;
  state->page_seg_mode = page_seg_mode;
  state->models = std::move(models);
  return OcrEngine(std::move(state));
}

Result<OcrPage> OcrEngine::recognize(const RgbaImage& image) const {
  // Checked before the conversion, which reads four bytes a pixel; the grey result is checked
  // again at one byte a pixel.
  if (auto ok = check_page_image(image.width, image.height, image.pixels.size(), 4); !ok) return fail(ok.error());
  return recognize_grey(to_grey(image.width, image.height, PixelKind::Rgba, image.pixels), state_->dpi);
}

Result<OcrPage> OcrEngine::recognize_grey(const Image& grey, std::uint32_t dpi) const {
  State& s = *state_;
  if (grey.kind != PixelKind::Grey) return fail(CoreError::ocr("page image is not grey"));
  if (auto ok = check_page_image(grey.width, grey.height, grey.pixels.size(), 1); !ok) return fail(ok.error());
  auto bound = tesseract_library();
  if (!bound) return fail(bound.error());
  const TesseractLibrary& lib = **bound;
  // Held to the end, also in the catch blocks, so pages given to one engine run one after another.
  std::lock_guard guard(s.lock);
  if (s.poisoned) return fail(CoreError::ocr("tesseract state is poisoned"));
  try {
    if (!s.instance) {
      const std::string dir = s.tessdata_dir.string();
      if (!is_valid_utf8(dir))
        return fail(CoreError::ocr(fmt::format("model directory {} is not valid UTF-8", path_display(s.tessdata_dir))));
      std::string langs;
      // The languages joined in their order, as in "deu+eng".
      for (const auto& code : s.languages) langs += (langs.empty() ? "" : "+") + code;
      const Result<std::vector<ModelData>> models =
          s.models.empty() ? read_models(s.tessdata_dir, s.languages) : Result<std::vector<ModelData>>(s.models);
      if (!models)
        return fail(CoreError::ocr(fmt::format("tesseract initialisation failed with code -1: {}", models.error().message())));
      TesseractPtr api = make_tesseract(lib);
      if (int rc = init_from_models(lib, api.get(), dir, langs, *models); rc != 0)
        return fail(CoreError::ocr(fmt::format("tesseract initialisation failed with code {}", rc)));
      if (!lib.TessBaseAPISetVariable(api.get(), "tessedit_pageseg_mode", std::to_string(s.page_seg_mode).c_str()))
        return fail(CoreError::ocr("tesseract refused to set tessedit_pageseg_mode"));
      // Stored only once fully set up: an earlier return destroys the new instance, and the next
      // call tries again from the start.
      s.instance = std::move(api);
    }
    TessBaseAPI* api = s.instance.get();
    // Made after the instance, so the models do not settle above its memory; tesseract
    // keeps a copy of its own and this one goes before the recognition.
    PixPtr pix = grey_pix(lib, grey);
    if (!pix) return fail(CoreError::ocr(fmt::format("cannot make a {}x{} page image", grey.width, grey.height)));
    lib.TessBaseAPISetImage2(api, pix.get());
    pix.reset();
    // Must follow the image, as tesseract's interface asks.
    lib.TessBaseAPISetSourceResolution(api, static_cast<int>(dpi));
    if (lib.TessBaseAPIRecognize(api, nullptr) != 0) return fail(CoreError::ocr("recognition failed"));
    std::string tsv = take_text(lib, lib.TessBaseAPIGetTsvText(api, 0));
    std::string text = take_text(lib, lib.TessBaseAPIGetUTF8Text(api));
    for (const std::string* t : {&tsv, &text})
      if (auto bad = utf8_error(*t)) return fail(CoreError::ocr(*bad));
    // Read before the clearing below, which drops the results; both texts are already strings of
    // our own.
    const float mean = static_cast<float>(lib.TessBaseAPIMeanTextConf(api));
    // The page's copy, its thresholded forms and results go now, not at the next page.
    lib.TessBaseAPIClear(api);
    TsvWords parsed = parse_tesseract_tsv(tsv);
    return OcrPage{std::move(text), std::move(parsed.words), std::move(parsed.lines), mean};
  } catch (const std::exception& e) {
    // An exception may have left the instance half changed, so the engine refuses every later
    // page. The ordinary error returns above do not poison it.
    s.poisoned = true;
    return fail(CoreError::ocr(fmt::format("tesseract failed: {}", e.what())));
  } catch (...) {
    s.poisoned = true;
    return fail(CoreError::ocr("tesseract failed"));
  }
}

}  // namespace velmar
