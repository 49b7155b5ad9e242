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
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/ocr/model_data.hpp"
#include "core/util/library.hpp"

namespace velmar {

// omp_set_max_active_levels is gomp's and the pix functions are leptonica's, found
// through tesseract's own dependencies.
#define VELMAR_TESSERACT_ENTRIES(X)                                                                             \
  X(TessBaseAPICreate) X(TessBaseAPIDelete) X(TessBaseAPISetVariable) X(TessBaseAPISetImage) X(TessBaseAPISetImage2) \
  X(TessBaseAPISetSourceResolution) X(TessBaseAPIRecognize) X(TessBaseAPIGetTsvText)     \
  X(TessBaseAPIGetUTF8Text) X(TessBaseAPIMeanTextConf) X(TessBaseAPIClear) X(TessDeleteText)                    \
  X(omp_set_max_active_levels) X(pixCreateNoInit) X(pixGetData) X(pixGetWpl) X(pixDestroy)

// TessBaseAPI::Init with a FileReader, which the C interface lacks: bound by its mangled
// name and called with the instance as its first argument, as the platform's C++ ABI
// calls a member function.
using TesseractInitWithReader = int (*)(TessBaseAPI* api, const char* data, int data_size, const char* language,
                                        tesseract::OcrEngineMode mode, char** configs, int configs_size,
                                        const std::vector<std::string>* vars_vec,
                                        const std::vector<std::string>* vars_values, bool set_only_non_debug_params,
                                        tesseract::FileReader reader);
inline constexpr const char* kTesseractInitWithReader =
    "_ZN9tesseract11TessBaseAPI4InitEPKciS2_NS_13OcrEngineModeEPPciPKSt6vectorINSt7__cxx1112basic_stringIcSt11char_"
    "traitsIcESaIcEEESaISC_EESG_bPFbS2_PS6_IcSB_EE";

struct TesseractLibrary {
  static constexpr const char* file = "libtesseract.so.5";
  VELMAR_TESSERACT_ENTRIES(VELMAR_LIBRARY_MEMBER)
  TesseractInitWithReader init_with_reader = nullptr;
  template <typename F>
  void each(F&& f) {
    VELMAR_TESSERACT_ENTRIES(VELMAR_LIBRARY_BIND)
    f(kTesseractInitWithReader, init_with_reader);
  }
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

// Initialises `api` for `languages` (codes joined with "+") with every model served
// from memory: the engine asks for "<datapath>/<code>.traineddata" and gets that code's
// bytes of `models`; nothing is read from the disk. 0 on success, as TessBaseAPI::Init.
int init_from_models(const TesseractLibrary& lib, TessBaseAPI* api, const std::string& datapath,
                     const std::string& languages, const std::vector<ModelData>& models);

// Copies and frees a text tesseract handed out.
inline std::string take_text(const TesseractLibrary& lib, char* text) {
  std::string out = text ? text : "";
  lib.TessDeleteText(text);
  return out;
}

}  // namespace velmar
