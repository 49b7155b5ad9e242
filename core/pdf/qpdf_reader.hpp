// The reading module velmar-pdf-reader.so: read_pdf's work through qpdf, built apart from
// the core library so that qpdf and what it brings are loaded on the first read. It holds
// its own private copy of the object model; only its entry point is visible.
#pragma once

#include <expected>
#include <string_view>

#include "core/pdf/pdf_reader.hpp"

namespace velmar {

// The module's file name, beside the program.
inline constexpr const char* kPdfReaderModule = "velmar-pdf-reader.so";

}  // namespace velmar

// Reads a whole document as read_pdf describes into `out` (constructed by the caller, who
// also destroys it); throws nothing.
extern "C" [[gnu::visibility("default")]] void velmar_read_pdf(
    std::string_view bytes, const velmar::ReadOptions& options,
    std::expected<velmar::Document, velmar::ReadError>& out) noexcept;
