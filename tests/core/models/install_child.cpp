// model_install_child <data folder> <address of {code}>: updates the stand-in model
// best:afr from the address under the store's locks, as a second program instance does.
// Exits 0 when it installed, 1 (the error on standard error) when not.
#include <cstdio>

#include "core/models/store.hpp"
#include "tests/support/model_check.hpp"

int main(int argc, char** argv) {
  using namespace velmar;
  if (argc != 3) return 64;
  const std::filesystem::path data = argv[1];
  ModelStore store = ModelStore::create(AppPaths::from_dirs(data, data / "config", data / "cache"),
                                        Settings::embedded_defaults().models);
  store.check_model = test::accept_any_model;
  store.settings.sources = {{"test", "best", argv[2]}};
  auto got = store.update_model("afr", "best", JobContext::create(nullptr));
  if (!got) {
    std::fprintf(stderr, "%s\n", got.error().message().c_str());
    return 1;
  }
  return 0;
}
