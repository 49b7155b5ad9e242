// Recognises the same 300 dpi page images through OcrEngine and through the tesseract
// command (same model folder, languages, page segmentation mode and resolution) and
// prints both times and both character error rates against the typeset text; then runs
// one page file as a whole process each way on core 4 (models loaded, file read, page
// recognised) and prints the median time and peak memory of paired runs; then a 10-page
// scan through ocr_pdf on core 4 and on cores 4-7 against pdftoppm and the tesseract
// command on core 4; then the page and the scan on cores 4-7, quiet and beside a busy loop
// on each of those cores. The tesseract command runs with OMP_THREAD_LIMIT=1, single-threaded
// as our engine always is; ours runs without it.
//
//   taskset -c 2-7 build/bench/ocr/ocr_bench [rounds]
//   build/bench/ocr/ocr_bench --page FILE LANGUAGE   (one page through ocr_source_text)
//   build/bench/ocr/ocr_bench --pdf FILE OUT         (every page through ocr_pdf, English)
//   build/bench/ocr/ocr_bench --spin                 (a busy loop, until killed)
//   build/bench/ocr/ocr_bench --identity             (the check that a model is the one
//                                                     proven, against a one-page run)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/child_run.hpp"
#include "core/image/image.hpp"
#include "core/models/checked_models.hpp"
#include "core/models/store.hpp"
#include "core/ocr/engine.hpp"
#include "core/ocr/ocr_pdf.hpp"
#include "core/ops/images_to_pdf.hpp"
#include "core/pdf/engine.hpp"
#include "tests/support/files.hpp"
#include "tests/support/model_check.hpp"
#include "tests/support/ocr_pages.hpp"
#include "tests/support/pdf_fixtures.hpp"

namespace fs = std::filesystem;
using namespace velmar;

namespace {

const fs::path kTessdata = "/usr/share/tesseract-ocr/5/tessdata";

struct Group {
  std::string language;
  std::vector<std::string> lines;  // one page holds all lines, the next page the same lines reversed
};

const std::vector<Group> kGroups = {
    {"eng",
     {"The quick brown fox jumps over the lazy dog near the river bank.",
      "Pack my box with five dozen liquor jugs before the evening train.",
      "Recognition of printed pages works best at three hundred dots per inch.",
      "Every report was written in plain language and signed by the author.",
      "The committee will meet again on Tuesday to review the final budget.",
      "Documents arrive as scans, photographs and image-only PDF files."}},
    {"rus",
     {"Съешь же ещё этих мягких французских булок, да выпей же чаю.",
      "Широкая электрификация южных губерний даст мощный толчок.",
      "Распознавание печатных страниц лучше всего работает на высоком разрешении.",
      "Каждый отчёт был написан простым языком и подписан автором."}},
    {"uzb",
     {"Samarqand qadimiy shahar, u yerda ko'plab tarixiy obidalar bor.",
      "Bugun havo juda yaxshi, biz bozorga bordik va meva oldik.",
      "Men kitob yozdim va yangi daftar oldim, ertaga maktabga boraman.",
      "Hujjatlar skaner qilingan sahifalar sifatida keladi."}},
    {"uzb_cyrl",
     {"Самарқанд қадимий шаҳар, у ерда кўплаб тарихий обидалар бор.",
      "Бугун ҳаво жуда яхши, биз бозорга бордик ва мева олдик.",
      "Мен китоб ёздим ва янги дафтар олдим, эртага мактабга бораман.",
      "Ҳужжатлар сканер қилинган саҳифалар сифатида келади."}},
};

struct Page {
  std::string language;
  std::string truth;
  fs::path png;
};

// The tesseract command over one image or a list file, single-threaded.
std::vector<std::string> tesseract_command(const std::string& input, const std::string& language) {
  return {"env",           "OMP_THREAD_LIMIT=1", "tesseract", input, "stdout", "--tessdata-dir", kTessdata.string(),
          "-l",            language,             "--psm",     "3",   "--dpi",  "300"};
}

// `args` run on the given cores only.
std::vector<std::string> pinned(const char* cores, std::vector<std::string> args) {
  args.insert(args.begin(), {"taskset", "-c", cores});
  return args;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// Our side: one engine per language (models load once), every page decoded from its PNG.
std::vector<std::string> run_ours(const std::vector<Page>& pages) {
  std::vector<std::string> texts;
  std::string current;
  std::optional<OcrEngine> engine;
  for (const auto& p : pages) {
    if (p.language != current) {
      auto e = OcrEngine::create(kTessdata, {p.language}, 300, 3);
      if (!e) {
        fmt::print(stderr, "{}\n", e.error().message());
        std::exit(1);
      }
      engine.emplace(std::move(*e));
      current = p.language;
    }
    const std::string bytes = test::read_bytes(p.png);
    auto img = decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!img) std::exit(1);
    Image rgba = to_rgba(*img);
    auto r = engine->recognize(RgbaImage{rgba.width, rgba.height, std::move(rgba.pixels)});
    if (!r) {
      fmt::print(stderr, "{}\n", r.error().message());
      std::exit(1);
    }
    texts.push_back(r->text);
  }
  return texts;
}

// The command's side: one run per language over a list of that language's pages.
std::vector<std::string> run_command_line(const std::vector<Page>& pages, const fs::path& dir) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t j = i;
    std::string list;
    while (j < pages.size() && pages[j].language == pages[i].language) list += pages[j++].png.string() + "\n";
    const fs::path list_file = dir / ("list-" + pages[i].language + ".txt");
    test::write_bytes(list_file, list);
    auto r = test::run_command(tesseract_command(list_file.string(), pages[i].language));
    if (r.status != 0) {
      fmt::print(stderr, "tesseract failed\n");
      std::exit(1);
    }
    // Pages end with a form feed.
    std::size_t start = 0;
    for (std::size_t k = i; k < j; ++k) {
      std::size_t ff = r.out.find('\f', start);
      texts.push_back(r.out.substr(start, ff == std::string::npos ? std::string::npos : ff - start));
      start = ff == std::string::npos ? r.out.size() : ff + 1;
    }
    i = j;
  }
  return texts;
}

double mean_cer(const std::vector<Page>& pages, const std::vector<std::string>& texts) {
  double sum = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) sum += test::char_error_rate(pages[i].truth, texts.at(i));
  return sum / static_cast<double>(pages.size());
}

// The whole-process side of the comparison: one page file through the conversion code's path.
int recognise_one_page(const fs::path& file, const std::string& language) {
  auto engine = OcrEngine::create(kTessdata, {language}, 300, 3);
  if (!engine) return 1;
  ConvertContext ctx{std::nullopt, {}, &*engine};
  auto text = ocr_source_text(ctx, OcrSource{file});
  if (!text) {
    fmt::print(stderr, "{}\n", text.error().message());
    return 1;
  }
  fmt::print("{}", *text);
  return 0;
}

struct ProcessRun {
  double seconds = 0;
  long peak_kb = 0;
  double cpu_seconds = 0;  // user and system
};

// Runs a program to its end as a whole process (bench::measure): wall time, its own peak
// resident size and its processor time; a failed run ends the benchmark.
ProcessRun run_measured(const std::vector<std::string>& args) {
  const bench::Run run = bench::measure(args);
  if (run.ms < 0) {
    fmt::print(stderr, "{} failed\n", args[0]);
    std::exit(1);
  }
  return {run.ms / 1e3, run.peak_kib, run.cpu_ms / 1e3};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Cores 0 and 1 are kept for timing runs elsewhere; one core and four are taken from the rest.
constexpr const char* kOneCore = "4";
constexpr const char* kFourCores = "4-7";

void compare_whole_process(const char* self, const Page& page, int runs) {
  std::vector<double> ours_s, cmd_s, ours_kb, cmd_kb;
  for (int i = 0; i < runs; ++i) {
    const ProcessRun o = run_measured(pinned(kOneCore, {self, "--page", page.png.string(), page.language}));
    const ProcessRun c = run_measured(pinned(kOneCore, tesseract_command(page.png.string(), page.language)));
    ours_s.push_back(o.seconds), cmd_s.push_back(c.seconds);
    ours_kb.push_back(static_cast<double>(o.peak_kb)), cmd_kb.push_back(static_cast<double>(c.peak_kb));
  }
  fmt::print("\n{} as a whole process on core {}, median of {} paired runs:\n", page.png.filename().string(), kOneCore,
             runs);
  fmt::print("{:<22}{:>10}{:>14}\n", "", "time (s)", "peak (MB)");
  fmt::print("{:<22}{:>10.3f}{:>14.1f}\n", "ocr_source_text", median(ours_s), median(ours_kb) / 1024);
  fmt::print("{:<22}{:>10.3f}{:>14.1f}\n", "tesseract command", median(cmd_s), median(cmd_kb) / 1024);
  fmt::print("time ratio {:.3f} (target <= 1.05), memory ratio {:.3f} (target <= 1.50)\n",
             median(ours_s) / median(cmd_s), median(ours_kb) / median(cmd_kb));
}

// The whole-process side of the multi-page comparison: every page of a PDF through
// ocr_pdf, the texts written to `out` separated by form feeds.
int recognise_pdf(const fs::path& file, const fs::path& out) {
  auto engine = OcrEngine::create(kTessdata, {"eng"}, 300, 3);
  auto pdf = ensure_pdfium(test::build_dir() / "resources" / "pdfium");
  if (!engine || !pdf) return 1;
  auto pages = ocr_pdf(*engine, *pdf, file, JobContext::create(nullptr));
  if (!pages) {
    fmt::print(stderr, "{}\n", pages.error().message());
    return 1;
  }
  std::string text;
  for (const auto& p : *pages) text += p.text + "\f";
  test::write_bytes(out, text);
  return 0;
}

struct Medians {
  std::vector<double> seconds, cpu, peak_mb;
  void add(const ProcessRun& r) {
    seconds.push_back(r.seconds), cpu.push_back(r.cpu_seconds), peak_mb.push_back(r.peak_kb / 1024.0);
  }
  void print(const char* what) const {
    fmt::print("{:<36}{:>10.3f}{:>12.3f}{:>12.1f}\n", what, median(seconds), median(cpu), median(peak_mb));
  }
};

// A 10-page scan: the English page images, repeated.
fs::path ten_page_scan(const std::vector<Page>& pages, const fs::path& dir) {
  std::vector<fs::path> images;
  for (std::size_t i = 0; images.size() < 10; i = (i + 1) % pages.size())
    if (pages[i].language == "eng") images.push_back(pages[i].png);
  const fs::path scan = dir / "ten-pages.pdf";
  if (!images_to_pdf(images, scan, JobContext::create(nullptr))) std::exit(1);
  return scan;
}

// The scan recognised on one and on four cores, and the peer pipeline on one core:
// pdftoppm -r 300 -gray, then one tesseract command over the pages. Runs go in turns,
// `pairs` times, so that all see the same load.
void compare_pages_side_by_side(const char* self, const fs::path& scan, const fs::path& dir, int pairs) {
  const fs::path peer = dir / "peer";
  fs::create_directories(peer);
  Medians one, four, render, read, pipeline;
  bool same = true;
  for (int i = 0; i < pairs; ++i) {
    one.add(run_measured({"taskset", "-c", kOneCore, self, "--pdf", scan.string(), (dir / "one.txt").string()}));
    four.add(
        run_measured({"taskset", "-c", kFourCores, self, "--pdf", scan.string(), (dir / "four.txt").string()}));
    same = same && test::read_bytes(dir / "one.txt") == test::read_bytes(dir / "four.txt");
    const ProcessRun r = run_measured(
        {"taskset", "-c", kOneCore, "pdftoppm", "-r", "300", "-gray", scan.string(), (peer / "p").string()});
    std::vector<fs::path> rendered(fs::directory_iterator(peer), fs::directory_iterator{});
    std::sort(rendered.begin(), rendered.end());
    std::string list;
    for (const auto& p : rendered) list += p.string() + "\n";
    test::write_bytes(dir / "peer-list.txt", list);
    const ProcessRun t = run_measured(pinned(kOneCore, tesseract_command((dir / "peer-list.txt").string(), "eng")));
    render.add(r), read.add(t);
    pipeline.add({r.seconds + t.seconds, std::max(r.peak_kb, t.peak_kb), r.cpu_seconds + t.cpu_seconds});
  }
  fmt::print("\nten-page scan through ocr_pdf as a whole process, median of {} rounds in turns:\n", pairs);
  fmt::print("{:<36}{:>10}{:>12}{:>12}\n", "", "time (s)", "cpu (s)", "peak (MB)");
  one.print(fmt::format("ocr_pdf on 1 core ({})", kOneCore).c_str());
  four.print(fmt::format("ocr_pdf on 4 cores ({})", kFourCores).c_str());
  render.print("pdftoppm -r 300 -gray (1 core)");
  read.print("tesseract command (1 core)");
  pipeline.print("  the two together");
  fmt::print("4 cores {:.2f} x faster than 1 (target >= 2.5), same text: {}; 1 core vs the pipeline: time {:.2f}, "
             "peak {:.2f} x the larger of its two (target <= 1.3); 1 core, render included, vs the tesseract "
             "command alone: time {:.3f} (target <= 1.05)\n",
             median(one.seconds) / median(four.seconds), same ? "yes" : "NO",
             median(one.seconds) / median(pipeline.seconds), median(one.peak_mb) / median(pipeline.peak_mb),
             median(one.seconds) / median(read.seconds));
}

// One busy loop pinned to each of the given cores for the object's life.
class BusyCores {
 public:
  BusyCores(const char* self, const std::vector<std::string>& cores) {
    for (const auto& core : cores) {
      std::vector<std::string> args = pinned(core.c_str(), {self, "--spin"});
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) std::exit(1);
      pids_.push_back(pid);
    }
  }
  ~BusyCores() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// The page (one worker) and the scan (four) on cores 4-7, quiet and beside a busy loop on
// each of those cores, in turns: a recognition must slow down about as much as its share
// of the cores shrinks, never collapse.
void compare_beside_busy_cores(const char* self, const Page& page, const fs::path& scan, const fs::path& dir,
                               int pairs) {
  const std::vector<std::string> one_page = pinned(kFourCores, {self, "--page", page.png.string(), page.language});
  const std::vector<std::string> ten_pages = pinned(kFourCores, {self, "--pdf", scan.string(), (dir / "busy.txt").string()});
  Medians page_quiet, page_busy, scan_quiet, scan_busy;
  for (int i = 0; i < pairs; ++i) {
    page_quiet.add(run_measured(one_page));
    scan_quiet.add(run_measured(ten_pages));
    const BusyCores busy(self, {"4", "5", "6", "7"});
    page_busy.add(run_measured(one_page));
    scan_busy.add(run_measured(ten_pages));
  }
  fmt::print("\non cores {}, quiet and beside a busy loop on each of them, median of {} rounds in turns:\n", kFourCores,
             pairs);
  fmt::print("{:<36}{:>10}{:>12}{:>12}\n", "", "time (s)", "cpu (s)", "peak (MB)");
  page_quiet.print("one page, quiet");
  page_busy.print("one page, busy cores");
  scan_quiet.print("ten pages, quiet");
  scan_busy.print("ten pages, busy cores");
  fmt::print("busy / quiet: one page {:.2f}, ten pages {:.2f} (target <= 3)\n",
             median(page_busy.seconds) / median(page_quiet.seconds),
             median(scan_busy.seconds) / median(scan_quiet.seconds));
}

double median_ms(int runs, const std::function<void()>& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    ms.push_back(1e3 * seconds_since(t0));
  }
  return median(ms);
}

// What knowing a proven model by its bytes costs a run: the SHA-256 of the Debian English
// model and of a 15 MB one (the size of the "best" English model), page cache warm, and a
// whole one-page run as a job makes it (models folder, engine, the page recognised).
int identity_cost() {
  test::TempDir dir;
  const AppPaths paths = AppPaths::from_dirs(dir / "data", dir / "config", dir / "cache");
  ModelStore store = ModelStore::create(paths, Settings::embedded_defaults().models);
  store.check_model = test::built_model_check();
  const fs::path eng = store.root / "best" / "eng.traineddata";
  fs::create_directories(eng.parent_path());
  fs::copy_file(kTessdata / "eng.traineddata", eng);
  std::string big = test::read_bytes(eng);
  big.resize(15'000'000, 'x');
  test::write_bytes(dir / "big.traineddata", big);
  const fs::path page = dir / "page.pdf";
  test::write_bytes(page, test::make_text_pdf({{"Harbour lanterns glow at midnight.", "Second line about copper kettles."}}));
  auto pdf = ensure_pdfium(test::build_dir() / "resources" / "pdfium");
  if (!pdf || !store.prepare_ocr_dir("best", {"eng"}, JobContext::create(nullptr).cancel)) return 1;
  // The identity of a model: its bytes read once, then hashed.
  const auto identity = [](const fs::path& model) {
    if (auto bytes = read_model_file(model, model)) (void)model_content_id(**bytes);
  };
  const double small_id = median_ms(21, [&] { identity(eng); });
  const double big_id = median_ms(21, [&] { identity(dir / "big.traineddata"); });
  bool ok = true;
  const double run = median_ms(7, [&] {
    const JobContext ctx = JobContext::create(nullptr);
    auto models = store.prepare_ocr_dir("best", {"eng"}, ctx.cancel);
    auto engine = models ? OcrEngine::create(models->path(), {"eng"}, 300, 3, models->models()) : fail(models.error());
    ok = ok && engine && ocr_pdf(*engine, *pdf, page, ctx);
  });
  if (!ok) return 1;
  fmt::print("identity of a proven model (read and SHA-256, page cache warm), median of 21:\n");
  fmt::print("  eng {:.1f} MB  {:7.2f} ms\n", static_cast<double>(fs::file_size(eng)) / 1e6, small_id);
  fmt::print("  15.0 MB     {:7.2f} ms\n", big_id);
  fmt::print("one-page run (models folder, engine, one page at 300 dpi), median of 7: {:.1f} ms\n", run);
  fmt::print("share of the run: eng {:.1f} %, a 15 MB model {:.1f} %\n", 100 * small_id / run, 100 * big_id / run);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--page") return recognise_one_page(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "--pdf") return recognise_pdf(argv[2], argv[3]);
  if (argc == 2 && std::string(argv[1]) == "--identity") return identity_cost();
  if (argc == 2 && std::string(argv[1]) == "--spin") {
    std::atomic<unsigned long> turn = 0;
    for (;;) turn.fetch_add(1, std::memory_order_relaxed);
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // Our processes must hold tesseract to one thread themselves.
  unsetenv("OMP_THREAD_LIMIT");
  test::TempDir dir;
  std::vector<std::string> page_texts;
  std::vector<Page> pages;
  for (const auto& g : kGroups) {
    std::vector<std::string> reversed(g.lines.rbegin(), g.lines.rend());
    for (const auto& lines : {g.lines, reversed}) {
      page_texts.push_back(join(lines));
      pages.push_back({g.language, join(lines), {}});
    }
  }
  fmt::print("typesetting {} pages (each also as a degraded scan) with LibreOffice and rendering them at 300 dpi...\n", pages.size());
  const fs::path pdf = test::typeset_pdf(dir.path(), page_texts);
  if (pdf.empty()) {
    fmt::print(stderr, "LibreOffice could not typeset the pages\n");
    return 1;
  }
  // Each page clean, and blurred, tilted and a little noisy as a scan would be.
  std::vector<Page> all;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    pages[i].png = test::render_page_png(pdf, static_cast<int>(i + 1), 300, dir / fmt::format("page{}.png", i));
    if (pages[i].png.empty()) return 1;
    Page scan = pages[i];
    scan.png = dir / fmt::format("scan{}.png", i);
    auto r = test::run_command({"convert", pages[i].png.string(), "-blur", "0x1.5", "-background", "white", "-rotate",
                                "1.2", "-attenuate", "0.4", "+noise", "Gaussian", "-colorspace", "Gray", scan.png.string()});
    if (r.status != 0) return 1;
    all.push_back(pages[i]);
    all.push_back(std::move(scan));
  }
  pages = std::move(all);
  fmt::print("pages={}  rounds={} (best time of the rounds)\n", pages.size(), rounds);

  double best_ours = 1e9, best_cmd = 1e9;
  std::vector<std::string> ours, cmd;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    ours = run_ours(pages);
    best_ours = std::min(best_ours, seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    cmd = run_command_line(pages, dir.path());
    best_cmd = std::min(best_cmd, seconds_since(t0));
  }
  const double cer_ours = mean_cer(pages, ours), cer_cmd = mean_cer(pages, cmd);
  fmt::print("{:<22}{:>10}{:>12}\n", "", "time (s)", "CER (%)");
  fmt::print("{:<22}{:>10.3f}{:>12.3f}\n", "OcrEngine", best_ours, 100 * cer_ours);
  fmt::print("{:<22}{:>10.3f}{:>12.3f}\n", "tesseract command", best_cmd, 100 * cer_cmd);
  fmt::print("time ratio {:.3f} (target <= 1.10), CER {} the command's\n", best_ours / best_cmd,
             cer_ours <= cer_cmd ? "no worse than" : "WORSE than");
  for (std::size_t i = 0; i < pages.size(); ++i)
    fmt::print("  page {:>2} {:<9} {:<5} CER ours {:6.3f}%  command {:6.3f}%\n", i / 2 + 1, pages[i].language,
               i % 2 ? "scan" : "clean",
               100 * test::char_error_rate(pages[i].truth, ours[i]), 100 * test::char_error_rate(pages[i].truth, cmd[i]));
  for (const Page* page : {&pages[0], &pages[1]}) compare_whole_process(argv[0], *page, 5);
  const fs::path scan = ten_page_scan(pages, dir.path());
  compare_pages_side_by_side(argv[0], scan, dir.path(), 5);
  compare_beside_busy_cores(argv[0], pages[1], scan, dir.path(), 3);
  return 0;
}
