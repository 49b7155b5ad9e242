// The one doorway to tesseract: the settings of one recognition run and its instance.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/image/image.hpp"
#include "core/ocr/model_data.hpp"
#include "core/ocr/tsv.hpp"
#include "core/pdf/document.hpp"

namespace velmar {

// One recognised page image.
struct OcrPage {
  std::string text;               // tesseract's UTF-8 text, untrimmed
  std::vector<OcrWord> words;     // in TSV order
  std::vector<OcrLineKey> lines;  // one per word
  float mean_confidence = 0;      // 0-100
};

// Tesseract accepts page images up to this many pixels a side.
inline constexpr std::uint32_t kMaxOcrImageSide = 32767;

class OcrEngine {
 public:
  // Loads nothing yet. With `models` (the bytes of every language, as proven before the
  // run) tesseract is initialised from those bytes alone and nothing is read from
  // `tessdata_dir`, which only names them; a language `models` lacks is ModelNotInstalled.
  // Without, every language's model file must exist there and each try reads the files
  // afresh; a missing one is ModelNotInstalled.
  static Result<OcrEngine> create(std::filesystem::path tessdata_dir, std::vector<std::string> languages,
                                  std::uint32_t dpi, std::uint32_t page_seg_mode, std::vector<ModelData> models = {});

  OcrEngine(OcrEngine&&) noexcept;
  OcrEngine& operator=(OcrEngine&&) noexcept;
  ~OcrEngine();

  // Recognises one page at dpi(); safe to call from several threads (one recognition at a
  // time). The tesseract instance is created on the first call and kept.
  Result<OcrPage> recognize(const RgbaImage& image) const;
  // The same for a page already in grey (kind Grey) whose pixels have `dpi` dots per
  // inch; tesseract works on its own copy, so the caller may reuse the image at once.
  Result<OcrPage> recognize_grey(const Image& grey, std::uint32_t dpi) const;

  // Another engine with the same settings and a tesseract instance of its own (made on
  // its first recognition).
  OcrEngine with_same_settings() const;

  const std::filesystem::path& tessdata_dir() const;
  const std::vector<std::string>& languages() const;
  std::uint32_t dpi() const;
  std::uint32_t page_seg_mode() const;

 private:
  struct State;
  explicit OcrEngine(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The engines of one job whose pages are recognised side by side: worker 0 uses the lent
// engine, every further worker an engine made for the job (its tesseract instance comes
// on its first page, in the worker's own thread). There are min(usable cores, 4, pages)
// workers; tesseract itself always runs single-threaded.
class OcrWorkers {
 public:
  static constexpr std::size_t kMaxWorkers = 4;
  OcrWorkers(const OcrEngine& lent, std::size_t pages);
  std::size_t count() const { return 1 + extra_.size(); }
  // The engine of `worker`.
  const OcrEngine& engine(std::size_t worker) const;

 private:
  const OcrEngine& lent_;
  std::vector<OcrEngine> extra_;
};

}  // namespace velmar
