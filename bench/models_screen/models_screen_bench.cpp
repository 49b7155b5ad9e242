// Frames of the languages and models screen in the headless harness: the full
// catalogue, 40 installed models, 20 update offers and 10 failure records, every list
// recomputed each frame. Reports the frame time (rules, layout and draw lists; no GPU)
// without a search, with a search matching many entries and with one matching none.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>


#include "app/app/app.hpp"
#include "app/screens/models/models.hpp"
#include "tests/support/files.hpp"
#include "tests/support/gui/harness.hpp"

using namespace velmar;
using Clock = std::chrono::steady_clock;

namespace {

std::string model_bytes() { return std::string("\x01\x00\x00\x00\x0c\x00\x00\x00\x00\x00\x00\x00", 12) + "payload"; }

}  // namespace

int main() {
  test::AppFixture f;
  auto owned = std::make_unique<ModelsScreen>();
  ModelsScreen* screen = owned.get();
  f.app->screens[ScreenId::models] = std::move(owned);
  f.app->nav.current = ScreenId::models;
  f.frame();
  while (screen->list_job && !screen->list_job->finished) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    f.frame();
  }
  f.frame();
  const std::vector<CatalogEntry> catalogue = screen->catalogue;
  const std::filesystem::path root = f.app->paths.data_dir / "tessdata";
  for (std::size_t i = 0; i < 40; ++i) {
    std::filesystem::create_directories(root / "best");
    test::write_bytes(root / "best" / (std::filesystem::path(catalogue[i * 4].code).filename().string() + ".traineddata"),
                      model_bytes());
  }
  for (std::size_t i = 0; i < 20; ++i) {
    ModelUpdate u;
    u.code = catalogue[i * 8].code;
    u.variant = "best";
    u.status = UpdateStatus::UpdateAvailable;
    f.app->updates.report.models.push_back(u);
  }
  for (std::size_t i = 0; i < 10; ++i) {
    const ModelDownloadRequest r{catalogue[i * 4 + 1].code, catalogue[i * 4 + 1].name, "best", DownloadMode::Download};
    f.app->downloads.failed.emplace(r.key(), DownloadFailure{r, JobError::failed("x")});
  }
  screen->reload(f.app->context);
  while (screen->list_job && !screen->list_job->finished) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    f.frame();
  }
  std::printf("catalogue %zu entries, %zu installed\n", screen->catalogue.size(), screen->installed.size());
  for (const char* search : {"", "lat", "zzzz"}) {
    screen->search = search;
    for (int i = 0; i < 20; ++i) f.frame();  // warm up
    std::vector<double> ms;
    for (int i = 0; i < 300; ++i) {
      const auto start = Clock::now();
      f.frame();
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("search '%s': %zu rows, frame median %.2f ms, p95 %.2f ms, max %.2f ms\n", search,
                search_rows(screen->catalogue, search).size(), ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
  }
}
