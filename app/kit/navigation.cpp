/*
 * Decides which screens can take a file and records where to go next. Requests are only stored in
 * pending_nav, and a file with several possible screens is stored in drop_chooser_file; the shown
 * screen changes in show alone.
 */
#include "app/kit/navigation.hpp"

#include <array>

#include "app/widgets/notices.hpp"

namespace velmar {

std::span<const ScreenId> screen_accepts(FileKind kind) {
  using S = ScreenId;
  // These arrays are static because the returned span points into them after the call.
  static constexpr std::array<S, 6> pdf = {S::viewer, S::ocr, S::convert, S::tools, S::translate, S::ask};
  static constexpr std::array<S, 3> image = {S::ocr, S::convert, S::tools};
  static constexpr std::array<S, 3> document = {S::convert, S::translate, S::ask};  // office and text
  static constexpr std::array<S, 1> model = {S::models};
  switch (kind) {
    case FileKind::pdf:
      return pdf;
    case FileKind::image:
      return image;
    case FileKind::office:
    case FileKind::text:
      return document;
    case FileKind::ocr_model:
      return model;
  }
  return {};
}

void Navigation::navigate(ScreenId screen, std::vector<std::filesystem::path> files) {
  // The whole request is replaced, so a message from an earlier pending one is dropped too.
  pending_nav = NavRequest{std::move(files), std::nullopt, screen};
}

void Navigation::navigate_with_message(ScreenId screen, std::vector<std::filesystem::path> files, ScreenMessage message) {
  pending_nav = NavRequest{std::move(files), std::move(message), screen};
}

void Navigation::open_file(const std::filesystem::path& path, Notices& notices) {
  const auto kind = file_kind(path);
  // An unknown extension gives an empty span and so ends in the same notice as a family without
  // screens.
  const auto takers = kind ? screen_accepts(*kind) : std::span<const ScreenId>{};
  if (takers.empty()) {
    notices.toast(ToastKind::info, "drop.unsupported");
  } else if (takers.size() == 1) {
    navigate(takers.front(), {path});
  } else {
    drop_chooser_file = path;
  }
}

void Navigation::show(ScreenId id) {
  current = id;
  section_screens[section_of(id)] = id;
}

}  // namespace velmar
