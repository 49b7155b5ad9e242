// A 200 MB model downloaded from a local server by the model store (streamed to a
// temporary file, hashed, validated, moved, sidecar written; the load check is left out) against `curl -o` of the same
// address; best of five rounds each, and the process's peak memory before and after.
// Then the time a cancel takes to end a request to a silent server and a download whose
// body keeps coming.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "bench/cancel_latency.hpp"
#include "core/models/download.hpp"
#include "core/net/http_client.hpp"
#include "tests/core/models/model_fixtures.hpp"
#include "tests/support/local_server.hpp"

using namespace velmar;
using namespace velmar::test;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Decimal megabytes, like the printed rates: a round of 0.5 s reads as 400 MB/s.
constexpr std::size_t kModelBytes = 200u * 1000 * 1000;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// ru_maxrss is a high-water mark, in KiB on Linux, and never falls, so two readings show only what
// the code between them added to the peak. RUSAGE_SELF leaves out child processes such as curl,
// but the local server's handlers run in this process and count.
long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

constexpr int kRounds = 5;

template <class F>
void keep_best(double& best, F&& f) {
  const auto t0 = Clock::now();
  f();
  best = std::min(best, seconds_since(t0));
}

}  // namespace

int main() {
  StoreFixture f;
  const fs::path source = f.tmp / "model.bin";
  {
    std::string block = fake_model(std::string(1 << 20, 'm'));
    FILE* out = std::fopen(source.c_str(), "wb");
    std::fwrite(block.data(), 1, block.size(), out);
    block.assign(1 << 20, 'n');
    // The first write counts as 1,048,576 + 12 bytes, the body and its header. From there 189 full
    // blocks and a last one of 770,548 bytes bring the file to 200,000,000.
    for (std::size_t n = (1 << 20) + 12; n < kModelBytes; n += block.size()) std::fwrite(block.data(), 1, std::min(block.size(), kModelBytes - n), out);
    std::fclose(out);
  }
  const std::size_t size = fs::file_size(source);
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);

  LocalServer server;
  server.routes().Get("/best/afr.traineddata", [&](const httplib::Request&, httplib::Response& res) {
    // httplib calls this again with a higher offset until size bytes are out, so one call may send
    // less than length, here at most 64 KiB. pread takes its position as an argument and leaves
    // the descriptor's own offset alone, so requests can share fd. A false return ends the
    // transfer.
    res.set_content_provider(size, "application/octet-stream", [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      std::string buffer(std::min<std::size_t>(length, 1 << 16), '\0');
      const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      return n > 0 && sink.write(buffer.data(), static_cast<std::size_t>(n));
    });
  });
  // A server that never answers, and a model body that comes 64 KiB every 20 ms without end.
  std::atomic<int> silent_asked = 0, calls = 0, moving = 0;
  // The count goes up before the pause, so a waiting round knows that its request has arrived:
  // round 0 is ready at 1.
  server.routes().Get("/silent", [&](const httplib::Request&, httplib::Response&) {
    ++silent_asked;
    server.pause(std::chrono::minutes(1));
  });
  server.routes().Get("/endless/afr.traineddata", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
      // Only the chunk at offset 0 gets the model header, and it goes out at once. Later chunks
      // wait first, and a false from pause ends the body.
      const std::string chunk = offset == 0 ? fake_model(std::string(65536, 'm')) : std::string(65536, 'm');
      return (offset == 0 || server.pause(std::chrono::milliseconds(20))) && sink.write(chunk.data(), chunk.size());
    });
  });
  server.start();
  f.store.settings.sources = {{"bench", "best", server.url("/best/{code}.traineddata")}};
  const std::string url = server.url("/best/afr.traineddata");

  const std::string curl_out = (f.tmp / "curl.out").string();
  JobContext ctx = JobContext::create(std::make_shared<const std::function<void(Progress)>>([](Progress) {}));
  bool ok = true;
  double curl = 1e9, ours = 1e9, fetch = 1e9;
  const long rss_before = peak_rss_kib();
  // Rounds interleave the three, so that load from elsewhere hits them alike.
  for (int round = 0; round < kRounds; ++round) {
    keep_best(curl, [&] { run_command({"curl", "-s", "-o", curl_out, url}); });
    // Once ok is false, && skips the call and later rounds time almost nothing, so the figures
    // mean nothing beside the FAILED mark.
    keep_best(ours, [&] { ok = ok && f.store.update_model("afr", "best", ctx).has_value(); });
    keep_best(fetch, [&] {
      auto out = TempFile::create(f.tmp / "fetch.out");
      ok = ok && out && fetch_to_file(url, *out, "afr", ctx).has_value();
    });
  }
  const long rss_after = peak_rss_kib();

  std::printf("download of %.0f MB from a local server (best of 5 interleaved rounds)\n", static_cast<double>(size) / 1e6);
  std::printf("  curl -o           %7.3f s  %7.1f MB/s\n", curl, static_cast<double>(size) / 1e6 / curl);
  std::printf("  update_model      %7.3f s  %7.1f MB/s  (%.2f x curl)%s\n", ours, static_cast<double>(size) / 1e6 / ours,
              ours / curl, ok ? "" : "  FAILED");
  std::printf("  fetch_to_file     %7.3f s  %7.1f MB/s  (%.2f x curl)\n", fetch, static_cast<double>(size) / 1e6 / fetch, fetch / curl);
  std::printf("  peak memory       %ld KiB before, %ld KiB after the downloads\n", rss_before, rss_after);

  auto client = build_http_client(std::nullopt, RedirectPolicy::limited(10));
  if (!client) return 1;
  std::printf("cancel (5 rounds)\n");
  bench::print_cancel_latency(
      "request to a silent server",
      bench::cancel_latency(
          5,
          [&](const JobContext& job) {
            HttpRequest r;
            r.method = "GET";
            r.url = server.url("/silent");
            r.cancel = job.cancel;
            (void)client->send(r);
          },
          [&](int round) { return silent_asked > round; }),
      "100 ms");
  // The body on this route never completes, so a download cannot succeed before the cancel comes.
  f.store.settings.sources = {{"bench", "best", server.url("/endless/{code}.traineddata")}};
  bench::print_cancel_latency(
      "model download mid-body",
      bench::cancel_latency(
          5,
          [&](const JobContext& job) {
            // Raised before the download, so that progress reports carry this round's number. In
            // round 2 calls becomes 3 while moving is still 2, and 2 > 2 is false; the first
            // report with bytes sets moving to 3 and the round counts as under way.
            ++calls;
            (void)f.store.update_model("afr", "best", job);
          },
          [&](int round) { return moving > round; },
          std::make_shared<const std::function<void(Progress)>>([&](Progress p) {
            if (p.done > 0) moving = calls.load();
          })),
      "100 ms");
  ::close(fd);
  return ok ? 0 : 1;
}
