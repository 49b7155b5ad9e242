// The PDF tools of the tools screen.
#pragma once

#include <cstdint>

namespace velmar {

enum class ToolKind : std::uint8_t { merge, split, rotate, delete_pages, reorder, watermark, compress, images };

}  // namespace velmar
