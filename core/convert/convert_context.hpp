// What a conversion needs from outside.
#pragma once

#include <filesystem>
#include <optional>

#include "core/pdf/engine.hpp"

namespace velmar {

class OcrEngine;

struct ConvertContext {
  std::optional<std::filesystem::path> soffice_path;  // the office converter, when one was found
  PdfEngine pdf_engine;
  const OcrEngine* ocr_engine = nullptr;  // lent by the caller; null when no recognition was prepared
};

}  // namespace velmar
