// The model store's everyday costs: reading the catalogue, listing and looking up a root
// of 328 models, taking a free model lock and handing a busy one on, a run cancelled 1 s
// into its wait for the checked list's lock that another process holds, runs over a hostile
// checked-models list (a pipe, a link to /dev/zero, 155 MB of lines) against a normal one,
// and importing the Debian models as a ZIP pack.
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "bench/cancel_latency.hpp"
#include "core/models/import.hpp"
#include "core/util/process.hpp"
#include "tests/support/child.hpp"
#include "tests/support/files.hpp"
#include "tests/support/model_check.hpp"

using namespace velmar;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The clock is read once around the whole loop, not around each call, so calls of a few
// nanoseconds can still be measured. runs must be above 0, as it is the divisor.
template <class F>
double mean_seconds(int runs, F&& f) {
  const auto t0 = Clock::now();
  for (int i = 0; i < runs; ++i) f();
  return seconds_since(t0) / runs;
}

// Packs the .traineddata files that lie directly in folder, each under its bare file name, so the
// archive has no folders inside. An archive already at that path is emptied first.
bool zip_folder_models(const fs::path& zip, const fs::path& folder) {
  int err = 0;
  zip_t* za = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) return false;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() != ".traineddata") continue;
    // Start 0 and length -1 take the file to its end. libzip reads the sources only in zip_close,
    // so the files must stay in place until then, and a read error shows up in that call's result.
    zip_source_t* src = zip_source_file(za, e.path().c_str(), 0, -1);
    if (src == nullptr || zip_file_add(za, e.path().filename().c_str(), src, 0) < 0) return false;
  }
  return zip_close(za) == 0;
}

}  // namespace

int main() {
  // Declared first, so it is destroyed last, after the stores whose folders lie inside it.
  test::TempDir tmp;
  const AppPaths paths = AppPaths::from_dirs(tmp / "data", tmp / "config", tmp / "cache");
  ModelStore store = ModelStore::create(paths, Settings::embedded_defaults().models);
  store.check_model = test::built_model_check();

  auto cat = store.catalog();
  if (!cat) {
    std::fprintf(stderr, "%s\n", cat.error().message().c_str());
    return 1;
  }
  std::printf("catalog(): %.3f ms a call (%zu entries)\n", 1e3 * mean_seconds(500, [&] { (void)store.catalog(); }),
              cat->languages.size());

  // The length is given because the data holds zero bytes: without it the string would end at the
  // first one. 12 bytes of header and the 5 letters make 17.
  const std::string model("\x01\x00\x00\x00\x0c\x00\x00\x00\x00\x00\x00\x00model", 17);
  for (const char* variant : {"best", "fast"})
    for (const CatalogEntry& e : cat->languages) {
      auto path = store.model_path(variant, e.code);
      fs::create_directories(path->parent_path());
      test::write_bytes(*path, model);
    }
  std::size_t listed = 0;
  const double list = mean_seconds(200, [&] { listed = store.list_installed()->size(); });
  std::printf("list_installed(): %.3f ms a call (%zu models)\n", 1e3 * list, listed);
  std::printf("find_installed() hit in the variant folder: %.1f us a call\n",
              1e6 * mean_seconds(5000, [&] { (void)store.find_installed("yor", "fast"); }));

  const int locks = 1'000'000;
  const CancelToken never = JobContext::create(nullptr).cancel;
  // The returned lock is a temporary that dies at the end of the statement, so each pass takes and
  // releases it. Nobody cancels the token, so the wait has no early way out.
  std::printf("free lock and release: %.0f ns\n", 1e9 * mean_seconds(locks, [&] { (void)store.lock_model("best:eng", never); }));
  const int handoffs = 20'000;
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Four threads take 5,000 locks each on one key. The time includes starting and joining the
      // threads; 0.04 s for the 20,000 would print as 2 us.
      for (int i = 0; i < handoffs / 4; ++i) (void)store.lock_model("best:rus", never);
    });
  for (auto& t : threads) t.join();
  std::printf("busy key, 4 threads: %.2f us per lock\n", 1e6 * seconds_since(t0) / handoffs);

  {
    // Models in two folders, proven, then the run waits for the lock of the checked list.
    ModelStore two = ModelStore::create(AppPaths::from_dirs(tmp / "two", tmp / "config", tmp / "cache"), store.settings);
    two.check_model = test::accept_any_model;
    for (const char* rel : {"best/eng.traineddata", "pack/uzb.traineddata"}) {
      fs::create_directories((two.root / rel).parent_path());
      test::write_bytes(two.root / rel, model);
    }
    const fs::path lock = two.checked_models.native() + ".lock";
    // With -o, flock closes the lock's descriptor before it starts sleep. Only flock itself then
    // holds the lock, and killing it frees the lock even if sleep lives on.
    auto holder = ChildProcess::spawn("/usr/bin/flock", {"-o", lock.string(), "/bin/sleep", "600"}, -1);
    if (!holder) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the holder takes the lock
    std::atomic<std::int64_t> started{0};  // steady clock ns while a round's run is under way, else 0
    const auto now_ns = [] { return static_cast<std::int64_t>(Clock::now().time_since_epoch().count()); };
    bench::print_cancel_latency("run waiting for .checked-models.lock",
                                bench::cancel_latency(
                                    5,
                                    [&](const JobContext& ctx) {
                                      started = now_ns();
                                      (void)two.prepare_ocr_dir("best", {"eng", "uzb"}, ctx.cancel);
                                      started = 0;
                                    },
                                    [&](int) { return started != 0 && now_ns() - started >= 1'000'000'000; }),
                                "< 1000 ms after a cancel at 1 s");
    holder->kill_and_reap();
  }

  {
    // One run each in a child of its own: its time and its peak above its start.
    ModelStore one = ModelStore::create(AppPaths::from_dirs(tmp / "one", tmp / "config", tmp / "cache"), store.settings);
    one.check_model = test::accept_any_model;
    fs::create_directories(one.root / "best");
    test::write_bytes(one.root / "best/eng.traineddata", model);
    const fs::path list = one.root / ".checked-models";
    // The time covers starting and ending the child as well as the run. An empty text from a child
    // that exited means success. The list's size is read afterwards, so it shows what the run left
    // behind.
    const auto measure = [&](const char* what) {
      const auto t = Clock::now();
      const test::ChildOutcome run = test::run_in_child([&] {
        return one.prepare_ocr_dir("best", {"eng"}, never) ? std::string() : std::string("failed");
      });
      std::printf("  run over a list %-24s %7.1f ms, peak +%.1f MB%s, list now %llu bytes\n", what, 1e3 * seconds_since(t),
                  static_cast<double>(run.peak_growth_kb) / 1024, run.exited && run.text.empty() ? "" : "  FAILED",
                  static_cast<unsigned long long>(fs::file_size(list)));
    };
    std::printf("checked-models list:\n");
    measure("that is normal");
    // mkfifo and create_symlink both fail on a path that exists, so the list left by the run
    // before must go first.
    fs::remove(list);
    ::mkfifo(list.c_str(), 0600);
    // A plain open for reading blocks on a pipe that has no writer, and here nothing ever writes
    // to it.
    measure("that is a pipe");
    fs::remove(list);
    // Reading /dev/zero never reaches an end, so a reader without a limit would not stop.
    fs::create_symlink("/dev/zero", list);
    measure("linked to /dev/zero");
    fs::remove(list);
    std::string lines;
    // Whole lines are added until the size reaches the limit, so the list ends slightly above it.
    // With a path of 60 characters a line has 126 bytes, and 1,230,159 lines make 155,000,034.
    // They all name the same model.
    for (int i = 0; lines.size() < 155'000'000; ++i) lines += std::string(64, 'a') + " " + (one.root / "best/eng.traineddata").string() + "\n";
    test::write_bytes(list, lines);
    // Swapping with an empty string gives the memory back, where clear would keep the capacity and
    // the child would start with it.
    std::string().swap(lines);
    measure("of 155 MB");
  }

  const fs::path debian = "/usr/share/tesseract-ocr/5/tessdata";
  const fs::path zip = tmp / "pack.zip";
  if (!zip_folder_models(zip, debian)) {
    std::fprintf(stderr, "cannot build the pack\n");
    return 1;
  }
  std::uint64_t bytes = 0;
  const auto t1 = Clock::now();
  auto models = store.import_pack(zip, JobContext::create(nullptr).cancel);
  const double import = seconds_since(t1);
  if (!models) {
    std::fprintf(stderr, "%s\n", models.error().message().c_str());
    return 1;
  }
  // The rate counts unpacked bytes, not the ZIP's size: 100 MB of models in 500 ms is 200 MB/s.
  // Building the pack is not in the time.
  for (const InstalledModel& m : *models) bytes += m.size;
  std::printf("import_pack(ZIP of %zu Debian models, %.1f MB, %.1f MB zipped): %.0f ms, %.0f MB/s\n", models->size(), bytes / 1e6,
              static_cast<double>(fs::file_size(zip)) / 1e6, 1e3 * import, bytes / 1e6 / import);
  return 0;
}
