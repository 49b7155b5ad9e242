// What a conversion needs from outside.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/models/catalog.hpp"
#include "core/pdf/engine.hpp"

namespace velmar {

class OcrEngine;

struct ConvertContext {
  std::optional<std::filesystem::path> soffice_path;  // the office converter (find_soffice); none when not found
  PdfEngine pdf_engine;                                // proof that the PDF rendering library is bound
  const OcrEngine* ocr_engine = nullptr;  // lent by the caller when it prepared recognition; else null
  // Where the office converter keeps its profile for the program's run (the cache
  // folder); none: a fresh profile for every conversion.
  std::optional<std::filesystem::path> office_profile_home = std::nullopt;
  // Folders the office converter's sandbox also shows read-write (OfficeRunOptions::shared).
  std::vector<std::filesystem::path> office_shared = {};
  // The model catalogue that tells which script each OCR model reads; empty: the embedded one.
  std::vector<CatalogEntry> ocr_catalog = {};
};

}  // namespace velmar
