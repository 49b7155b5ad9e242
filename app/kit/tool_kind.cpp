/*
 * Maps each tool to the short name used in interface keys and output names; images shares the
 * final return with values outside the enumeration.
 */
#include "app/kit/tool_kind.hpp"

namespace velmar {

std::string_view tool_name(ToolKind tool) {
  switch (tool) {
    case ToolKind::merge: return "merge";
    case ToolKind::split: return "split";
    case ToolKind::rotate: return "rotate";
    case ToolKind::delete_pages: return "delete";
    case ToolKind::reorder: return "reorder";
    case ToolKind::watermark: return "watermark";
    case ToolKind::compress: return "compress";
    case ToolKind::images: break;
  }
  return "images";
}

}  // namespace velmar
