#include "core/ocr/tesseract_library.hpp"

#include <exception>
#include <string_view>

namespace velmar {

namespace {

// The models the engine is being initialised with on this thread, and the folder it
// asks for them in (ending in "/").
struct ServedModels {
  std::string dir;
  const std::vector<ModelData>* models = nullptr;
};
thread_local const ServedModels* served = nullptr;

// The engine's file reader: a model of the run, else nothing (the engine then fails).
bool serve_model(const char* name, std::vector<char>* out) {
  if (served == nullptr || name == nullptr) return false;
  const std::string_view asked(name);
  if (!asked.starts_with(served->dir)) return false;
  for (const ModelData& m : *served->models) {
    if (asked.substr(served->dir.size()) != m.code + ".traineddata") continue;
    try {
      out->assign(m.bytes->begin(), m.bytes->end());
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
  return false;
}

}  // namespace

int init_from_models(const TesseractLibrary& lib, TessBaseAPI* api, const std::string& datapath,
                     const std::string& languages, const std::vector<ModelData>& models) {
  const ServedModels these{datapath.ends_with('/') ? datapath : datapath + "/", &models};
  struct Serving {
    explicit Serving(const ServedModels* m) { served = m; }
    ~Serving() { served = nullptr; }
  } serving(&these);
  return lib.init_with_reader(api, datapath.c_str(), 0, languages.c_str(), tesseract::OEM_DEFAULT, nullptr, 0, nullptr,
                              nullptr, false, serve_model);
}

}  // namespace velmar
