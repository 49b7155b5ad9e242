/*
 * Appends each noted widget's key, rectangle and state to the installed record, which is borrowed
 * through one global pointer and must outlive its installation.
 */
#include "app/widgets/record.hpp"

#include <imgui_internal.h>

#include "app/widgets/focus.hpp"

namespace velmar {
namespace {
WidgetRecord* g_record = nullptr;
}

const DrawnWidget* WidgetRecord::find(std::string_view key) const {
  // With duplicate keys the first drawn wins; the pointer returned dangles once a later push_back
  // reallocates the vector.
  for (const DrawnWidget& w : widgets)
    if (w.key == key) return &w;
  return nullptr;
}

void set_widget_record(WidgetRecord* record) { g_record = record; }
WidgetRecord* widget_record() { return g_record; }

void record_last_item(std::string_view key, bool selected) {
  // Comes before the null check, so Tab stops exist without a record too.
  focus_order_add();
  if (g_record == nullptr) return;
  const ImGuiContext& g = *GImGui;
  // LastItemData is overwritten by the next item, so call this straight after the widget.
  const bool enabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0;
  g_record->widgets.push_back({std::string(key), g.LastItemData.Rect.Min, g.LastItemData.Rect.Max, enabled, selected});
}

void record_rect(std::string_view key, ImVec2 min, ImVec2 max) {
  if (g_record != nullptr) g_record->widgets.push_back({std::string(key), min, max, true, false});
}

}  // namespace velmar
