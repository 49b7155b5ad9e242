/*
 * Finds the PDFium shared library, loads it and publishes its table of entry points for the whole
 * process. ensure_pdfium tries the given folder first and the system's library search second, then
 * stores the bound table in g_binding, from which pdfium::binding reads it without a lock.
 * Initialisation runs once, right after a load succeeds and before the table is visible to others.
 */
#include "core/pdf/engine.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/pdf/binding.hpp"
#include "core/util/library.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

// Null until a load succeeds. The release store pairs with the acquire load, so whoever sees the
// pointer also sees a filled table.
std::atomic<const pdfium::Binding*> g_binding{nullptr};
std::mutex g_load_mutex;

bool holds_library(const fs::path& dir) {
  struct stat st {};
  return ::stat((dir / pdfium_library_file).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Loads one library file (a path or a bare name) and resolves every entry point.
// On failure returns false with a description in `why`.
bool load_binding(const std::string& file, pdfium::Binding& out, std::string& why) {
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* err = ::dlerror();
    why = fmt::format("library file failed to load: {}", err ? err : "unknown error");
    return false;
  }
  pdfium::Binding b;
  b.handle = handle;
  if (const std::string missing = bind_entries(handle, b); !missing.empty()) {
    why = fmt::format("entry point {} not found", missing);
    ::dlclose(handle);
    return false;
  }
  // Written only on success, so a failed folder attempt leaves the caller's table empty for the
  // second one.
  out = b;
  return true;
}

Result<pdfium::Binding> bind_pdfium(const fs::path& library_dir) {
  pdfium::Binding b;
  std::string first;
  // Folder candidates load only by absolute path, never through the working folder.
  if (library_dir.empty() || !library_dir.is_absolute()) {
    first = "folder is not an absolute path";
  } else if (load_binding((library_dir / pdfium_library_file).string(), b, first)) {
    b.FPDF_InitLibrary();
    return b;
  }
  std::string second;
  if (load_binding(pdfium_library_file, b, second)) {
    b.FPDF_InitLibrary();
    return b;
  }
  return fail(CoreError::pdf(
      fmt::format("cannot load pdfium from {}: {}; system library: {}", path_display(library_dir), first, second)));
}

}  // namespace

namespace pdfium {
const Binding* binding() { return g_binding.load(std::memory_order_acquire); }
}  // namespace pdfium

std::optional<fs::path> find_pdfium_dir(const AppPaths& paths) {
  for (const fs::path& dir : {paths.resources_pdfium_dir(), paths.pdfium_dir()}) {
    // bind_pdfium refuses relative folders, so one is not offered here.
    if (!dir.is_absolute()) continue;
    if (holds_library(dir)) return dir;
  }
  return std::nullopt;
}

Result<PdfEngine> ensure_pdfium(fs::path library_dir) {
  try {
    // Checking under the lock keeps two first callers from both loading and initialising the
    // library.
    std::lock_guard lock(g_load_mutex);
    if (!g_binding.load(std::memory_order_acquire)) {
      auto bound = bind_pdfium(library_dir);
      if (!bound) return fail(bound.error());
      // Kept for the whole run: the library is never unloaded.
      g_binding.store(new pdfium::Binding(*bound), std::memory_order_release);
    }
    return PdfEngine{std::move(library_dir)};
  } catch (const std::exception& e) {
    return fail(CoreError::pdf(fmt::format("cannot load pdfium: {}", e.what())));
  }
}

}  // namespace velmar
