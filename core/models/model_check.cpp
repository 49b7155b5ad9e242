#include "core/models/model_check.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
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
constexpr int kUsage = 64;
// The engine with its libraries, a tiny image and the allocator's spare room.
constexpr std::uint64_t kEngineAddressSpace = std::uint64_t{512} << 20;
// No check folder of a live program is this old: every check ends within the time limit.
constexpr auto kStaleCheckDir = std::chrono::minutes(10);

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
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return fail(CoreError::io(temp, ec));
  auto dir = ScratchDir::create(temp, kModelCheckDirPrefix);
  if (!dir) return fail(dir.error());
  const fs::path target = fs::absolute(file, ec);
  if (ec) return fail(CoreError::io(file, ec));
  fs::create_symlink(target, dir->path() / fmt::format("{}.traineddata", kCheckLanguage), ec);
  if (ec) return fail(CoreError::io(dir->path(), ec));
  struct stat st {};
  const std::uint64_t size = ::stat(target.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  auto child = ChildProcess::spawn(program,
                                   {dir->path().native(), std::string(kCheckLanguage), std::to_string(::getpid()),
                                    std::to_string(model_check_address_space(size))},
                                   -1);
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

std::uint64_t model_check_address_space(std::uint64_t model_bytes) {
  return kEngineAddressSpace + 8 * std::min(model_bytes, kMaxModelBytes);
}

int model_check_program(int argc, const char* const* argv) {
  if (argc != 5) return kUsage;
  const auto number = [](const char* text, auto& out) {
    const char* end = text + std::strlen(text);
    const auto [at, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && at == end;
  };
  pid_t parent = 0;
  std::uint64_t address_space = 0;
  if (!number(argv[3], parent) || !number(argv[4], address_space)) return kUsage;
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // A parent that went before this call was made is seen by the next line.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) return kModelCheckParentGone;
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer reserves terabytes of address space
  rlimit as{};
  if (::getrlimit(RLIMIT_AS, &as) == 0) {
    as.rlim_cur = std::min<rlim_t>(as.rlim_max, address_space);
    ::setrlimit(RLIMIT_AS, &as);
  }
#endif
  return run_model_check(argv[1], argv[2]);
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

void sweep_model_check_dirs(const fs::path& temp_dir) {
  sweep_scratch_dirs(temp_dir, [](std::string_view name) { return is_scratch_name(name, kModelCheckDirPrefix); },
                     kStaleCheckDir);
}

}  // namespace velmar
