// The file formats of conversions.
#pragma once

#include <cstdint>

namespace velmar {

enum class ConvertFormat : std::uint8_t { pdf, txt, docx, doc, odt, rtf, png, jpg, tiff };

}  // namespace velmar
