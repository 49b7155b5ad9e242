// The PDF tools of the tools screen and their options, shared by the whole interface.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmar {

enum class ToolKind : std::uint8_t { merge, split, rotate, delete_pages, reorder, watermark, compress, images };

inline constexpr std::array<ToolKind, 8> kToolKinds = {ToolKind::merge,   ToolKind::split,     ToolKind::rotate,
                                                       ToolKind::delete_pages, ToolKind::reorder, ToolKind::watermark,
                                                       ToolKind::compress, ToolKind::images};

// "merge", "split", "rotate", "delete", "reorder", "watermark", "compress", "images": the
// keys "tools.<name>" and "tools.<name>_hint" and the output suffix "_<name>".
std::string_view tool_name(ToolKind tool);

// The options of the tools screen; a job gets a copy.
struct ToolOptions {
  std::string pages;  // split ranges, pages to rotate (empty: all) or delete, or the new order
  std::string watermark_text;
  float font_size = 48.0f;
  float opacity = 0.25f;
  float angle = 45.0f;
  std::uint32_t rotation = 90;  // 90, 180 or 270
  bool split_each = true;       // false: by the ranges in pages
  ToolKind tool = ToolKind::merge;
  bool operator==(const ToolOptions&) const = default;
};

}  // namespace velmar
