// Translates 1 MB of text against the local stand-in (50 ms a request, 4 in
// parallel), measures the segmenter on 10 MB and 100 MB of text, and the time a cancel
// takes to end a translation the service never answers.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "bench/cancel_latency.hpp"
#include "core/translate/translation.hpp"
#include "tests/support/translate_stub.hpp"

using namespace velmar;
using Clock = std::chrono::steady_clock;

namespace {

// Sentences of common words in paragraphs, with Cyrillic words mixed in.
std::string sample_text(std::size_t bytes, unsigned seed) {
  static const char* words[] = {"the", "document", "translation", "service", "hujjat", "tarjima", "xizmat",
                                "\u0434\u043e\u043a\u0443\u043c\u0435\u043d\u0442", "page", "text", "and", "of",
                                "\u043f\u0435\u0440\u0435\u0432\u043e\u0434", "til", "kitob", "yangi"};
  // A fixed seed makes the text repeat from run to run, so timings of different runs compare the
  // same input.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> word(0, sizeof(words) / sizeof(*words) - 1), len(5, 18), para(3, 9);
  std::string out;
  out.reserve(bytes + 256);
  // The size is tested only between paragraphs, so the text ends at the first paragraph break at
  // or past bytes and is usually a little longer than asked.
  while (out.size() < bytes) {
    int sentences = para(rng);
    for (int s = 0; s < sentences; ++s) {
      int n = len(rng);
      for (int w = 0; w < n; ++w) {
        out += words[word(rng)];
        out += w + 1 < n ? " " : ". ";
      }
    }
    // The last sentence ended in ". ", so the final character is a space. It becomes the first
    // newline and the next line adds a second, which leaves a blank line between paragraphs. At
    // least 3 sentences of 5 words were added, so out is never empty here.
    out.back() = '\n';
    out += '\n';
  }
  return out;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main() {
  test::TranslateStub stub;
  stub.respond([](const std::string& text) { return test::translated(text, std::chrono::milliseconds(50)); });
  Settings settings = Settings::embedded_defaults();
  settings.translate.base_url = stub.base_url();
  settings.translate.parallel_requests = 4;
  auto service = TranslationService::from_settings(settings);
  if (!service) {
    std::fprintf(stderr, "%s\n", service.error().message().c_str());
    return 1;
  }
  const std::string text = sample_text(1'000'000, 1);
  // Counted with the chunk size the service was configured with, because the ideal time below is
  // worked out from this number.
  const std::size_t segments = split_into_segments(text, settings.translate.chunk_chars).size();
  JobContext ctx = JobContext::create(nullptr);
  auto t0 = Clock::now();
  auto result = service->translate_text(text, "uzn_Latn", "kaa", ctx.cancel);
  double wall = seconds_since(t0);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }
  // Segments shared evenly over 4 lanes at 50 ms each: 600 segments give 600 / 4 * 0.050 = 7.5 s.
  // The division is not rounded up to whole rounds, so the ideal is a slight underestimate when
  // the count is not a multiple of 4.
  double ideal = static_cast<double>(segments) / 4.0 * 0.050;
  std::printf("translate 1 MB: %zu segments (%d requests), wall %.3f s, ideal %.3f s, ratio %.3f (target <= 1.15), peak in flight %d\n",
              segments, stub.requests(), wall, ideal, wall / ideal, stub.max_in_flight());

  double small_time = 0;
  // The 10 MB pass has to come first: its time is the divisor of the ratio printed for 100 MB.
  for (std::size_t mb : {10, 100}) {
    const std::string big = sample_text(mb * 1'000'000, 2);
    auto s0 = Clock::now();
    std::size_t n = split_into_segments(big, 1800).size();
    double t = seconds_since(s0);
    if (mb == 10) small_time = t;
    std::printf("segmenter %zu MB: %zu segments, %.3f s, %.1f MB/s%s\n", mb, n, t, static_cast<double>(big.size()) / 1e6 / t,
                mb == 100 ? (" (" + std::to_string(t / small_time) + " x the 10 MB time, target <= 12)").c_str() : "");
  }

  // One request at a time, each held by the service until it stops.
  test::TranslateStub silent;
  silent.respond([](const std::string&) { return test::no_reply(); });
  settings.translate.base_url = silent.base_url();
  // The service never answers, so with one request allowed at a time a round gets no further than
  // its first segment.
  settings.translate.parallel_requests = 1;
  auto stalled = TranslationService::from_settings(settings);
  if (!stalled) return 1;
  std::printf("cancel (5 rounds)\n");
  // The request count of the silent stub runs on across rounds, so the second callback compares it
  // with the round number: round 0 is under way after 1 request, round 4 after 5.
  bench::print_cancel_latency(
      "translation the service never answers",
      bench::cancel_latency(
          5, [&](const JobContext& job) { (void)stalled->translate_text(text, "uzn_Latn", "kaa", job.cancel); },
          [&](int round) { return silent.requests() > round; }),
      "100 ms");
  return 0;
}
