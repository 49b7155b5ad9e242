// Loading and binding the PDF rendering library (libpdfium.so) once per process.
#pragma once

#include <filesystem>
#include <optional>

#include "core/config/paths.hpp"
#include "core/error.hpp"

namespace velmar {

// The library's file name in a library folder.
inline constexpr const char* pdfium_library_file = "libpdfium.so";

// Proof that the library is bound; taken by every PDF reading operation.
struct PdfEngine {
  std::filesystem::path library_dir;
};

// The first of resources/pdfium and data/pdfium that holds the library as a regular
// file; loads nothing.
std::optional<std::filesystem::path> find_pdfium_dir(const AppPaths& paths);

// Binds the library from library_dir (else through the system's library search) on
// the first successful call; later calls return at once. A failure is not remembered.
Result<PdfEngine> ensure_pdfium(std::filesystem::path library_dir);

}  // namespace velmar
