#include "core/models/model_check.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/config/paths.hpp"
#include "core/ocr/tesseract_library.hpp"
#include "core/util/fd.hpp"
#include "core/util/fs.hpp"
#include "core/util/process.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCheckLanguage = "check";
// The folder the engine is told it finds the model in; nothing is read from it.
constexpr const char* kCheckFolder = "/model-check";
// The check program's exit status when the model does not load, and when it cannot open
// the engine's library.
constexpr int kCannotLoad = 2;
constexpr int kNoEngine = 3;
constexpr int kUsage = 64;
// The engine with its libraries, a tiny image and the allocator's spare room.
constexpr std::uint64_t kEngineAddressSpace = std::uint64_t{512} << 20;
// No check folder is this old while its check runs: every check ends within its wall limit.
constexpr auto kStaleCheckDir = std::chrono::minutes(10);

CoreError not_loadable(const fs::path& shown, std::string_view reason) {
  return CoreError::config(fmt::format("{} is not a loadable traineddata file: {}", path_display(shown), reason));
}

// No fault of the model's: the loader's reason, as this process meets it.
CoreError engine_unavailable() {
  auto lib = tesseract_library();
  return lib ? CoreError::ocr("cannot use tesseract: the model check program cannot open it") : lib.error();
}

// The model's bytes in a memory file, sealed, read from its start: the check child's
// standard input.
Result<UniqueFd> model_memory_file(std::string_view model, const fs::path& shown) {
  UniqueFd fd(::memfd_create("velmar-model", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  std::error_code ec = fd.valid() ? write_all(fd.get(), model) : last_error();
  if (!ec && (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
              ::lseek(fd.get(), 0, SEEK_SET) != 0))
    ec = last_error();
  if (ec) return fail(CoreError::io(shown, ec, "cannot hand it to the model check"));
  return fd;
}

Status check_in_child(const fs::path& program, const ChildLimits& limits, std::string_view model, const fs::path& shown,
                      const CancelToken& cancel) {
  auto input = model_memory_file(model, shown);
  if (!input) return fail(input.error());
  auto child = ChildProcess::spawn(
      program, {std::to_string(::getpid()), std::to_string(model_check_address_space(model.size()))}, -1, input->get());
  if (!child)
    return fail(CoreError::tool_unavailable("model check", fmt::format("{}: {}", path_display(program), child.error().message())));
  input->reset();
  const auto end = child->wait(limits, [&] { return cancel.is_cancelled(); });
  if (!end) return fail(not_loadable(shown, end.error().message()));
  switch (end->end) {
    case ChildProcess::End::Exited: break;
    case ChildProcess::End::Stopped: return fail(CoreError::cancelled());
    case ChildProcess::End::OverCpu:
    case ChildProcess::End::OverWall: return fail(not_loadable(shown, "loading it did not finish"));
  }
  if (end->code == 0) return {};
  if (end->code == kNoEngine) return fail(engine_unavailable());
  return fail(not_loadable(shown, end->code > 128 ? fmt::format("the engine ended with signal {}", end->code - 128)
                                                  : std::string("the engine cannot load it")));
}

// Everything on standard input, up to kMaxModelBytes; none when it holds more or
// cannot be read.
std::optional<std::string> read_model_input() {
  std::string bytes;
  struct stat st {};
  if (::fstat(0, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMaxModelBytes)
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  char block[1 << 16];
  for (;;) {
    const ssize_t n = ::read(0, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxModelBytes) return std::nullopt;
    bytes.append(block, static_cast<std::size_t>(n));
  }
}

}  // namespace

ModelCheck model_check_in_child(fs::path program, ChildLimits limits) {
  return [program = std::move(program), limits](std::string_view model, const fs::path& shown,
                                                const CancelToken& cancel) {
    return check_in_child(program, limits, model, shown, cancel);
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
  if (argc != 3) return kUsage;
  const auto number = [](const char* text, auto& out) {
    const char* end = text + std::strlen(text);
    const auto [at, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && at == end;
  };
  pid_t parent = 0;
  std::uint64_t address_space = 0;
  if (!number(argv[1], parent) || !number(argv[2], address_space)) return kUsage;
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // A parent that went before this call was made is seen by the next line.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) return kModelCheckParentGone;
#if !defined(VELMAR_ASAN)  // the sanitizer reserves terabytes of address space
  rlimit as{};
  if (::getrlimit(RLIMIT_AS, &as) == 0) {
    as.rlim_cur = std::min<rlim_t>(as.rlim_max, address_space);
    ::setrlimit(RLIMIT_AS, &as);
  }
#endif
  std::optional<std::string> model = read_model_input();
  if (!model) return kCannotLoad;
  return run_model_check(*std::move(model));
}

int run_model_check(std::string bytes) {
  auto lib = tesseract_library();
  if (!lib) return kNoEngine;
  TesseractPtr api = make_tesseract(**lib);
  const std::vector<ModelData> models{{std::string(kCheckLanguage), std::make_shared<const std::string>(std::move(bytes))}};
  if (init_from_models(**lib, api.get(), kCheckFolder, std::string(kCheckLanguage), models) != 0) return kCannotLoad;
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
