// Navigation: the shown screen, each section's remembered screen, the request waiting
// for the end of the frame and the file waiting for the drop chooser.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/i18n/screen_id.hpp"
#include "app/kit/files.hpp"
#include "app/kit/tool_kind.hpp"
#include "core/convert/format.hpp"

namespace velmar {

class Notices;

// Navigation requests applied in one frame at most; later ones wait for the next.
inline constexpr int kMaxNavPerFrame = 8;

// What a navigation can hand to its target screen besides files.
struct ScreenMessage {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct Tool {
    ToolKind tool;
    bool operator==(const Tool&) const = default;
  };
  struct ConvertTarget {
    ConvertFormat format;
    bool operator==(const ConvertTarget&) const = default;
  };
  std::variant<Text, Tool, ConvertTarget> value;
  bool operator==(const ScreenMessage&) const = default;
};

struct NavRequest {
  std::vector<std::filesystem::path> files;
  std::optional<ScreenMessage> message;
  ScreenId screen = ScreenId::home;
};

// The screens that take the kind, in the fixed candidate order (viewer, ocr, convert,
// tools, translate, ai, ask, models, settings).
std::span<const ScreenId> screen_accepts(FileKind kind);

class Navigation {
 public:
  // The request applied at the end of the frame; a later one replaces it.
  void navigate(ScreenId screen, std::vector<std::filesystem::path> files);
  void navigate_with_message(ScreenId screen, std::vector<std::filesystem::path> files, ScreenMessage message);
  // Routes one file: the one screen that takes its kind, the chooser when several do,
  // else the notice "drop.unsupported".
  void open_file(const std::filesystem::path& path, Notices& notices);
  // Shows the screen and remembers it as its section's.
  void show(ScreenId id);

  ScreenId current = ScreenId::home;
  std::optional<NavRequest> pending_nav;
  std::optional<std::filesystem::path> drop_chooser_file;  // waiting for the drop chooser
  std::map<Section, ScreenId> section_screens;
};

}  // namespace velmar
