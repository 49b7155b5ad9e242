#include "core/models/model_check.hpp"

#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/config/paths.hpp"
#include "core/ocr/tesseract_library.hpp"
#include "core/util/fs.hpp"
#include "core/util/process.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCheckLanguage = "check";
constexpr std::chrono::milliseconds kPollInterval{20};
// The check program's exit status when it cannot open the engine's library.
constexpr int kNoEngine = 3;

CoreError not_loadable(const fs::path& shown, std::string_view reason) {
  return CoreError::config(fmt::format("{} is not a loadable traineddata file: {}", path_display(shown), reason));
}

// No fault of the model's: the loader's reason, as this process meets it.
CoreError engine_unavailable() {
  auto lib = tesseract_library();
  return lib ? CoreError::ocr("cannot use tesseract: the model check program cannot open it") : lib.error();
}

Status check_in_child(const fs::path& program, const fs::path& file, const fs::path& shown, const CancelToken& cancel) {
  // The engine finds a model by its language name inside a folder: a link of that name.
  auto dir = ScratchDir::create(fs::temp_directory_path(), "velmar-model-check-");
  if (!dir) return fail(dir.error());
  std::error_code ec;
  const fs::path target = fs::absolute(file, ec);
  if (ec) return fail(CoreError::io(file, ec));
  fs::create_symlink(target, dir->path() / fmt::format("{}.traineddata", kCheckLanguage), ec);
  if (ec) return fail(CoreError::io(dir->path(), ec));
  auto child = ChildProcess::spawn(program, {dir->path().native(), std::string(kCheckLanguage)}, -1);
  if (!child)
    return fail(CoreError::tool_unavailable("model check", fmt::format("{}: {}", path_display(program), child.error().message())));
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto status = child->try_wait();
    if (!status) {
      child->kill_and_reap();
      return fail(not_loadable(shown, status.error().message()));
    }
    if (*status) {
      if (**status == 0) return {};
      if (**status == kNoEngine) return fail(engine_unavailable());
      return fail(not_loadable(shown, **status > 128 ? fmt::format("the engine ended with signal {}", **status - 128)
                                                     : std::string("the engine cannot load it")));
    }
    if (cancel.is_cancelled()) {
      child->kill_and_reap();
      return fail(CoreError::cancelled());
    }
    if (std::chrono::steady_clock::now() - start > kModelCheckTimeLimit) {
      child->kill_and_reap();
      return fail(not_loadable(shown, "loading it did not finish"));
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace

ModelCheck model_check_in_child(fs::path program) {
  return [program = std::move(program)](const fs::path& file, const fs::path& shown, const CancelToken& cancel) {
    return check_in_child(program, file, shown, cancel);
  };
}

ModelCheck default_model_check() {
  const auto exe = executable_path();
  return model_check_in_child(exe ? exe->parent_path() / kModelCheckProgram : fs::path("/") / kModelCheckProgram);
}

int run_model_check(const fs::path& dir, const char* language) {
  auto lib = tesseract_library();
  if (!lib) return kNoEngine;
  TesseractPtr api = make_tesseract(**lib);
  if ((*lib)->TessBaseAPIInit2(api.get(), dir.c_str(), language, tesseract::OEM_DEFAULT) != 0) return 2;
  // A black bar on white, 96 x 32 grey pixels.
  constexpr int kWidth = 96, kHeight = 32;
  std::vector<unsigned char> pixels(std::size_t{kWidth} * kHeight, 255);
  for (int y = 12; y < 20; ++y)
    for (int x = 16; x < 80; ++x) pixels[std::size_t(y) * kWidth + std::size_t(x)] = 0;
  (*lib)->TessBaseAPISetImage(api.get(), pixels.data(), kWidth, kHeight, 1, kWidth);
  take_text(**lib, (*lib)->TessBaseAPIGetUTF8Text(api.get()));
  return 0;
}

}  // namespace velmar
