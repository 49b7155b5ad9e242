// Screens, the sections of the navigation rail and navigation requests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/screens/tool_kind.hpp"
#include "core/convert/format.hpp"

namespace velmar {

class App;

enum class ScreenId : std::uint8_t { home, viewer, ocr, convert, tools, translate, text_translate, ai, ask, models, settings };

enum class Section : std::uint8_t { home, document, tools, translate, assistant, settings };

inline constexpr std::size_t kScreenCount = 11;
inline constexpr std::size_t kSectionCount = 6;

// The name that builds the keys "tab.<name>" and "nav.<name>"; unknown values give "home".
std::string_view screen_name(ScreenId id);
// The screen's icon glyph as UTF-8.
std::string_view screen_glyph(ScreenId id);
std::string_view section_name(Section section);
std::string_view section_glyph(Section section);

Section section_of(ScreenId id);
ScreenId default_screen(Section section);
// The tab row of the screen's section, left to right; empty for home and viewer.
std::span<const ScreenId> tab_list(ScreenId id);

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

// A top-level screen. Each implementation owns its whole state.
class Screen {
 public:
  virtual ~Screen() = default;
  // Draws the screen into the current drawing area and reacts to input.
  virtual void ui(App& app) = 0;
  virtual void accept_files(std::vector<std::filesystem::path> files, App& app);
  virtual void accept_message(ScreenMessage message);
};

// A new screen with its default state; values outside the known ids give home.
std::unique_ptr<Screen> new_screen(ScreenId id);

}  // namespace velmar
