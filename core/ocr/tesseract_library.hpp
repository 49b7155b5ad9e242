// Tesseract's C entry points, opened on the first recognition (the engine and the model
// check program share them), with the few of leptonica's that make a page picture.
#pragma once

#include <leptonica/allheaders.h>
#include <tesseract/capi.h>
#if __has_include(<omp.h>)
#include <omp.h>
#else
// gomp's header is GCC's own; the one call used here.
extern "C" void omp_set_max_active_levels(int max_levels);
#endif

#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/util/library.hpp"

namespace velmar {

// omp_set_max_active_levels is gomp's and the pix functions are leptonica's, found
// through tesseract's own dependencies.
#define VELMAR_TESSERACT_ENTRIES(X)                                                                             \
  X(TessBaseAPICreate) X(TessBaseAPIDelete) X(TessBaseAPIInit2) X(TessBaseAPISetVariable) X(TessBaseAPISetImage) \
  X(TessBaseAPISetImage2) X(TessBaseAPISetSourceResolution) X(TessBaseAPIRecognize) X(TessBaseAPIGetTsvText)     \
  X(TessBaseAPIGetUTF8Text) X(TessBaseAPIMeanTextConf) X(TessBaseAPIClear) X(TessDeleteText)                    \
  X(omp_set_max_active_levels) X(pixCreateNoInit) X(pixGetData) X(pixGetWpl) X(pixDestroy)

struct TesseractLibrary {
  static constexpr const char* file = "libtesseract.so.5";
  VELMAR_LIBRARY_ENTRIES(VELMAR_TESSERACT_ENTRIES)
};

// The bound table, or Ocr with the loader's reason. Every thread gets the table here
// before it calls tesseract, whose parallel regions ask for four threads or more whatever
// the cores; their spinning waits collapse when other programs use the processor. So the
// regions this thread starts run on it alone: gomp keeps the setting per thread, and it
// holds whatever OMP_* variables the user set.
inline Result<const TesseractLibrary*> tesseract_library() {
  auto lib = bound_library<TesseractLibrary>();
  if (!lib) return fail(CoreError::ocr(fmt::format("cannot use tesseract: {}", lib.error())));
  (*lib)->omp_set_max_active_levels(0);
  return *lib;
}

struct TesseractDelete {
  const TesseractLibrary* lib;
  void operator()(TessBaseAPI* api) const { lib->TessBaseAPIDelete(api); }
};
using TesseractPtr = std::unique_ptr<TessBaseAPI, TesseractDelete>;

inline TesseractPtr make_tesseract(const TesseractLibrary& lib) {
  return TesseractPtr(lib.TessBaseAPICreate(), TesseractDelete{&lib});
}

// Copies and frees a text tesseract handed out.
inline std::string take_text(const TesseractLibrary& lib, char* text) {
  std::string out = text ? text : "";
  lib.TessDeleteText(text);
  return out;
}

}  // namespace velmar
