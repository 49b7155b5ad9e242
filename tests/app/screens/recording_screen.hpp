// A screen that keeps what navigations handed to it.
#pragma once

#include <vector>

#include "app/screens/screen.hpp"

namespace velmar::test {

struct RecordingScreen : Screen {
  void ui(AppContext&) override {}
  void accept_files(std::vector<std::filesystem::path> given, AppContext&) override { files = std::move(given); }
  void accept_message(ScreenMessage message) override { messages.push_back(std::move(message)); }
  std::vector<std::filesystem::path> files;
  std::vector<ScreenMessage> messages;
};

}  // namespace velmar::test
