// The record of drawn widgets: when a test installs one, the shell's widgets note
// what they drew each frame, so a test can find and click them by key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace velmar {

struct DrawnWidget {
  std::string key;  // the text key of its label, or a fixed name
  ImVec2 min;
  ImVec2 max;
  bool enabled = true;
  bool selected = false;
  ImVec2 centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
};

struct WidgetRecord {
  std::vector<DrawnWidget> widgets;  // of the current frame, in drawing order
  const DrawnWidget* find(std::string_view key) const;
};

// Installs the record (nullptr: none, the program's normal state).
void set_widget_record(WidgetRecord* record);
WidgetRecord* widget_record();

// Notes the last item drawn in the current window under the key, and makes it a Tab
// stop (focus.hpp).
void record_last_item(std::string_view key, bool selected = false);
// Notes a rectangle that is not an item (a layout column) under the key.
void record_rect(std::string_view key, ImVec2 min, ImVec2 max);

}  // namespace velmar
