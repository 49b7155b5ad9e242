// Models for tests: the built check program, one that takes every file (for the small
// stand-in models that only have a valid component table), and the system's models.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/models/model_check.hpp"
#include "tests/support/files.hpp"

namespace velmar::test {

inline ModelCheck built_model_check() { return model_check_in_child(build_dir() / kModelCheckProgram); }

inline Status accept_any_model(std::string_view, const std::filesystem::path&, const CancelToken&) { return {}; }

// The system's tesseract models: set-up installs some, a user of other languages has more.
inline const std::filesystem::path kSystemTessdata = "/usr/share/tesseract-ocr/5/tessdata";

// The language codes of the models the system's folder holds, sorted.
inline std::vector<std::string> system_model_codes() {
  std::vector<std::string> codes;
  for (const auto& e : std::filesystem::directory_iterator(kSystemTessdata))
    if (e.path().extension() == ".traineddata") codes.push_back(e.path().stem().string());
  std::sort(codes.begin(), codes.end());
  return codes;
}

}  // namespace velmar::test
