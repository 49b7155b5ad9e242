// A screen whose page is not built yet: it draws its header only.
#pragma once

#include "app/screens/screen.hpp"

namespace velmar {

class PlaceholderScreen : public Screen {
 public:
  explicit PlaceholderScreen(ScreenId id) : id_(id) {}
  void ui(App& app) override;
  ScreenId id() const { return id_; }

 private:
  ScreenId id_;
};

}  // namespace velmar
