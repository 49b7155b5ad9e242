// A drag source of our own on the X display: offers files to a window the way a file
// manager does over the XDND protocol (version 5), from a window of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "tests/support/wait.hpp"

namespace velmar::test {

class XdndSource {
 public:
  XdndSource();
  ~XdndSource();
  XdndSource(const XdndSource&) = delete;
  XdndSource& operator=(const XdndSource&) = delete;

  bool ok() const;
  // XdndEnter with text/uri-list and XdndPosition at (x, y) of the target window.
  void enter(unsigned long target, std::vector<std::filesystem::path> files, int x, int y);
  // The target's XdndStatus answer to the last XdndPosition: whether it accepts the drop
  // (with the copy action); none when no answer came within `limit`.
  std::optional<bool> status(std::chrono::milliseconds limit = kWaitLimit);
  void leave();
  // XdndDrop, then serves the selection until the target's XdndFinished (or `limit`):
  // whether that answer says the drop was taken (with the copy action); none when no
  // answer came.
  std::optional<bool> drop(std::chrono::milliseconds limit = kWaitLimit);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace velmar::test
