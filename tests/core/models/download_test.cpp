// Model downloads against a local server: streaming into ".part", progress, sidecars,
// failures that leave the installed model alone, cancellation, one transfer per key.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/models/download.hpp"
#include "core/provenance/provenance.hpp"
#include "core/util/process.hpp"
#include "tests/core/models/model_fixtures.hpp"
#include "tests/support/local_server.hpp"
#include "tests/support/model_check.hpp"
#include "tests/support/wait.hpp"

// In a child run of this program with this variable set, loading the library it names
// fails as a missing file's load does.
constexpr const char* kRefusedLibrary = "VELMAR_TEST_REFUSED_LIBRARY";

// Defined in the program itself, this takes the place of the C library's dlopen for calls that
// resolve to it, and RTLD_NEXT finds the real one behind it. Both statics are set on the first
// call, so the variable has to be in the environment before the process starts, which is why the
// last test runs itself as a child.
extern "C" void* dlopen(const char* file, int mode) {
  using Real = void* (*)(const char*, int);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "dlopen"));
  static const char* refused = std::getenv(kRefusedLibrary);
  // Handing the real loader a path that does not exist gives a null result and a genuine dlerror
  // text. The name must match exactly, so a full path to the same library still loads. The file
  // may be null, which asks for the main program.
  if (refused && file && std::strcmp(file, refused) == 0) return real("/velmar-refused/library.so", mode);
  return real(file, mode);
}

namespace velmar::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A store whose "best" models come from a local server at /best/{code}.traineddata.
struct DownloadFixture : StoreFixture {
  LocalServer server;
  // Counts requests on the server's threads while the test thread reads it, hence atomic. It rises
  // before the handler runs, so failed replies count too.
  std::atomic<int> gets{0};

  explicit DownloadFixture(std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    server.routes().Get(R"(/best/.*)", [this, handler](const httplib::Request& req, httplib::Response& res) {
      ++gets;
      handler(req, res);
    });
    server.start();
    // Replaces the default sources, so no download of afr goes to the public hosts.
    store.settings.sources = {{"test", "best", server.url("/best/{code}.traineddata")}};
  }
  fs::path model() const { return root() / "best" / "afr.traineddata"; }
};

// Collects the progress reports of a download. The mutex covers callbacks from another thread; the
// tests read reports without it, after the call has returned. The callback holds this, which stays
// valid because a mutex member makes the type impossible to copy or move. ctx is declared last, so
// what its callback uses already exists.
struct Recorder {
  std::mutex mutex;
  std::vector<Progress> reports;
  JobContext ctx = JobContext::create(std::make_shared<const std::function<void(Progress)>>([this](Progress p) {
    std::lock_guard lock(mutex);
    reports.push_back(std::move(p));
  }));
};

// A payload of 300,000 bytes is more than four pieces of 64 KiB (262,144 bytes), so the body takes
// several chunks.
std::string model_bytes() { return fake_model(std::string(300'000, 'm')); }

// Sends the body in chunks of 64 KiB without a length (chunked encoding).
void send_chunked(httplib::Response& res, std::string body) {
  // The provider runs after the handler has returned, so it shares ownership of the body instead
  // of referring to a local.
  auto data = std::make_shared<std::string>(std::move(body));
  res.set_chunked_content_provider("application/octet-stream", [data](std::size_t offset, httplib::DataSink& sink) {
    // httplib calls the provider again with the offset reached so far. At the end done() closes
    // the chunked body; without it the client would wait for more.
    if (offset >= data->size()) {
      sink.done();
      return true;
    }
    const std::size_t n = std::min<std::size_t>(65536, data->size() - offset);
    return sink.write(data->data() + offset, n);
  });
}

TEST(ModelDownload, StreamsWithProgressAndWritesTheSidecar) {
  for (bool with_length : {true, false}) {
    SCOPED_TRACE(with_length ? "Content-Length" : "chunked");
    const std::string body = model_bytes();
    DownloadFixture f([&](const httplib::Request&, httplib::Response& res) {
      if (with_length) res.set_content(body, "application/octet-stream");
      else send_chunked(res, body);
    });
    Recorder r;
    auto got = f.store.install_model("afr", "best", r.ctx);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, (InstalledModel{"afr", "best", f.model(), body.size(), false}));
    EXPECT_EQ(read_bytes(f.model()), body);
    EXPECT_TRUE(temp_files_in(f.tmp.path()).empty());

    // A first report before any data and at least one after it; front() and back() below also need
    // a non-empty list.
    ASSERT_GE(r.reports.size(), 2u);
    EXPECT_EQ(r.reports.front().done, 0u);
    // Without a Content-Length the size is unknown, so the first report says 0 of 0. Later ones
    // raise the total along with the bytes received, which keeps done <= total true in both runs.
    EXPECT_EQ(r.reports.front().total, with_length ? body.size() : 0u);
    for (const Progress& p : r.reports) {
      EXPECT_EQ(p.text, "Afrikaans");
      EXPECT_EQ(p.kind, kProgressDownload);
      EXPECT_LE(p.done, p.total);
      if (!with_length && p.done > 0) {
        EXPECT_EQ(p.total, p.done);
      }
    }
    EXPECT_EQ(r.reports.back().done, body.size());

    auto record = Provenance::read(f.model());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->url, f.server.url("/best/afr.traineddata"));
    EXPECT_EQ(record->sha256, sha256_file(f.model()).value());
    EXPECT_EQ(record->size, body.size());
    EXPECT_TRUE(record->downloaded_at.has_value());
  }
}

TEST(ModelDownload, EtagVariantsReachTheSidecar) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::string> etag;
  };
  // A weak tag loses its W/ prefix and its quotes, so W/"abc" and "abc" are both stored as abc. A
  // tag with nothing between the quotes or with bytes outside ASCII is dropped, as if the header
  // were absent, and the download still succeeds.
  const std::vector<Case> cases = {
      {"W/\"abc\"", "abc"}, {"\"abc\"", "abc"}, {"\"\"", std::nullopt}, {"\"ab\xc3\xa9\"", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    DownloadFixture f([&](const httplib::Request&, httplib::Response& res) {
      if (c.header) res.set_header("ETag", *c.header);
      res.set_content(model_bytes(), "application/octet-stream");
    });
    Recorder r;
    ASSERT_TRUE(f.store.install_model("afr", "best", r.ctx));
    EXPECT_EQ(Provenance::read(f.model()).value().etag, c.etag);
  }
}

TEST(ModelDownload, FailuresLeaveNoPartAndTheOldModel) {
  struct Case {
    const char* name;
    std::function<void(httplib::Response&)> reply;
    CoreError::Kind kind;
    std::string text;  // part of the message
  };
  // A bad status and a body without bytes count as Network. The HTML page arrives in full with
  // status 200 and is refused for its content, so it is Config and the message names the temporary
  // file.
  const std::vector<Case> cases = {
      {"404", [](httplib::Response& res) { res.status = 404; res.set_content("missing", "text/plain"); }, CoreError::Kind::Network, "404"},
      {"empty 200", [](httplib::Response& res) { res.set_content("", "application/octet-stream"); }, CoreError::Kind::Network, "empty response from http://127.0.0.1:"},
      {"html page", [](httplib::Response& res) { res.set_content("<!doctype html><html><body>Sign in</body></html>", "text/html"); },
       CoreError::Kind::Config, "/best/afr.traineddata.tmp-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f([&](const httplib::Request&, httplib::Response& res) { c.reply(res); });
    f.put("best/afr.traineddata", "old");
    Recorder r;
    // update_model fetches although a model is installed; install_model could be content with the
    // one already there.
    auto got = f.store.update_model("afr", "best", r.ctx);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_NE(got.error().message().find(c.text), std::string::npos) << got.error().message();
    // The download is named, never the installed model it leaves intact.
    EXPECT_EQ(got.error().message().find(f.model().string() + " is not"), std::string::npos) << got.error().message();
    EXPECT_TRUE(temp_files_in(f.tmp.path()).empty());
    EXPECT_EQ(read_bytes(f.model()), fake_model("old"));
  }
}

// The body never ends (or stalls): only the cancel ends the download, and it leaves
// the installed model as it was.
TEST(ModelDownload, CancelEndsTheDownloadAndKeepsTheOldModel) {
  for (bool stall : {false, true}) {
    SCOPED_TRACE(stall ? "server silent" : "mid-body");
    // The handler needs the fixture's server, but is itself an argument of the fixture's
    // constructor. It therefore goes through a pointer that is set before the first request.
    DownloadFixture* fp = nullptr;
    DownloadFixture f([&](const httplib::Request&, httplib::Response& res) {
      // done() is never called, so the body has no end of its own. The first chunk goes out at
      // once, then the server either falls silent or sends another every 20 ms.
      res.set_chunked_content_provider("application/octet-stream", [&, stall](std::size_t offset, httplib::DataSink& sink) {
        const std::string chunk(65536, 'x');
        if (offset > 0 && stall) fp->server.hang();
        else if (offset > 0) fp->server.pause(20ms);
        return sink.write(chunk.data(), chunk.size());
      });
    });
    fp = &f;
    f.put("best/afr.traineddata", "old");
    Recorder r;
    std::atomic<bool> first_chunk{false};
    JobContext ctx = JobContext::create(std::make_shared<const std::function<void(Progress)>>([&](Progress p) {
      if (p.done > 0) first_chunk = true;
    }));
    std::thread canceller([&] {
      // Waiting for data puts the cancel in the middle of the body and not before the request.
      // EXPECT, unlike ASSERT, lets the thread go on to cancel after a timeout, so the download
      // below still ends.
      EXPECT_TRUE(wait_until([&] { return first_chunk.load(); }));
      ctx.cancel.cancel();
    });
    auto got = f.store.update_model("afr", "best", ctx);
    canceller.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), CoreError::Kind::Cancelled);
    EXPECT_TRUE(temp_files_in(f.tmp.path()).empty());
    EXPECT_EQ(read_bytes(f.model()), fake_model("old"));
    f.server.stop();
  }
}

TEST(ModelDownload, AStalledBodyEndsWithANetworkErrorAndAMovingOneIsNotCut) {
  constexpr std::size_t kChunk = 65536;
  // The first chunk goes at once and at least 14 more follow 100 ms apart, so the transfer takes
  // 1.4 s or longer. That exceeds the 1 s stall limit set below, which therefore must not bound
  // the whole download.
  const std::string body = fake_model(std::string(15 * kChunk, 'm'));
  const struct {
    const char* name;
    std::size_t piece;     // bytes sent every 100 ms after the first chunk; 0: silence
    std::string_view error;  // empty: the download completes
  } cases[] = {
      {"stalls after the first chunk", 0, "no data for 1000 ms"},
      {"a byte every 100 ms, below the speed floor", 1, "fewer than 1024 a second"},
      {"a chunk every 100 ms, longer than the limit in all", kChunk, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture* fp = nullptr;
    DownloadFixture f([&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
        // The trickle ends after 5 s, cut short, should nothing stop it before.
        if (offset >= (c.piece == 1 ? kChunk + 50 : body.size())) {
          sink.done();
          return true;
        }
        if (offset > 0 && c.piece == 0) fp->server.hang();
        else if (offset > 0 && !fp->server.pause(100ms)) return false;
        // The first piece is a full chunk in every case, so the download is under way before the
        // pace changes. One byte every 100 ms is about 10 a second, far below the floor of 1024.
        return sink.write(body.data() + offset, std::min(offset == 0 ? kChunk : c.piece, body.size() - offset));
      });
    });
    fp = &f;
    f.store.download_stall_limit = 1s;
    f.put("best/afr.traineddata", "old");
    Recorder r;
    auto got = f.store.update_model("afr", "best", r.ctx);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), CoreError::Kind::Network);
      EXPECT_NE(got.error().message().find(c.error), std::string::npos) << got.error().message();
      EXPECT_EQ(read_bytes(f.model()), fake_model("old"));
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(read_bytes(f.model()), body);
    }
    EXPECT_TRUE(temp_files_in(f.tmp.path()).empty());
    f.server.stop();
  }
}

TEST(ModelDownload, AModelTheEngineCannotLoadIsNotInstalled) {
  std::string garbage = fake_model();
  // A fixed seed gives the same noise on every run. The file starts as fake_model() does, content
  // the other tests install, so it takes the engine's check set below to refuse it.
  for (std::uint32_t state = 7; garbage.size() < 4096;) {
    state = state * 1103515245u + 12345u;
    garbage += static_cast<char>(state >> 24);
  }
  DownloadFixture f([&](const httplib::Request&, httplib::Response& res) { res.set_content(garbage, "application/octet-stream"); });
  f.store.check_model = built_model_check();
  f.put("best/afr.traineddata", "old");
  // A sidecar for the old model, to show that a refused download replaces neither file. Its digest
  // and size are made up, as the test reads back the URL alone.
  Provenance{"https://old", std::nullopt, std::string(64, 'a'), 10, 1}.write(f.model()).value();
  Recorder r;
  auto got = f.store.update_model("afr", "best", r.ctx);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), CoreError::Kind::Config);
  EXPECT_NE(got.error().message().find(f.model().string() + ".tmp-"), std::string::npos) << got.error().message();
  EXPECT_NE(got.error().message().find(" is not a loadable traineddata file"), std::string::npos) << got.error().message();
  EXPECT_EQ(read_bytes(f.model()), fake_model("old"));
  EXPECT_EQ(Provenance::read(f.model()).value().url, "https://old");
  EXPECT_TRUE(temp_files_in(f.tmp.path()).empty());
}

// Serves `body` in 64 KiB chunks, 50 ms apart, counting the chunks sent.
struct SlowModelHost {
  std::string body;
  std::atomic<int> chunks{0};
  LocalServer* server = nullptr;

  void serve(httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= body.size()) {
        sink.done();
        return true;
      }
      // A false return from the provider makes httplib drop the connection, so a pause that was
      // cut short ends the response.
      if (offset > 0 && !server->pause(50ms)) return false;
      // Rises before the write, so it tells how many chunks were started, not how many the client
      // has stored.
      ++chunks;
      return sink.write(body.data() + offset, std::min<std::size_t>(65536, body.size() - offset));
    });
  }
};

TEST(ModelDownload, AProcessKilledMidwayLeavesAWholeModelWithItsSidecar) {
  for (bool second : {true, false}) {
    SCOPED_TRACE(second ? "a second process installs after the first is killed" : "the only process is killed");
    SlowModelHost host{fake_model(std::string(20 * 65536, 'n'))};
    DownloadFixture f([&](const httplib::Request&, httplib::Response& res) { host.serve(res); });
    host.server = &f.server;
    f.put("best/afr.traineddata", "old");
    // The digest and size are the real ones of the old file, so the closing comparison of model
    // and sidecar holds whether the old model or the new one is in place.
    const Provenance old{"https://old", std::nullopt, sha256_file(f.model()).value(), fs::file_size(f.model()), 1};
    ASSERT_TRUE(old.write(f.model()));
    const std::vector<std::string> args{(f.tmp / "data").string(), f.server.url("/best/{code}.traineddata")};
    const fs::path child = build_dir() / "tests/core/models/model_install_child";

    auto first = ChildProcess::spawn(child, args, -1);
    ASSERT_TRUE(first);
    // Four of at least 20 chunks means that the child is in the middle of the body when it is
    // killed.
    ASSERT_TRUE(wait_until([&] { return host.chunks >= 4; }));
    std::optional<ChildProcess> other;
    if (second) {
      auto spawned = ChildProcess::spawn(child, args, -1);
      ASSERT_TRUE(spawned);
      other.emplace(*std::move(spawned));
      // Six more chunks at 50 ms give the second child about 300 ms to start and reach the lock,
      // while the first still has half of the body to fetch.
      ASSERT_TRUE(wait_until([&] { return host.chunks >= 10; }));
      EXPECT_EQ(f.gets, 1);  // the second waits for the model's lock meanwhile
    }
    first->kill_and_reap();
    if (other) {
      std::optional<int> code;
      ASSERT_TRUE(wait_until([&] {
        // Empty while the child runs. A failed wait becomes -1, which ends the loop at once and
        // then fails the check for 0.
        code = other->try_wait().value_or(std::optional<int>(-1));
        return code.has_value();
      }));
      EXPECT_EQ(code, 0);
      // The lock goes with the killed process. The second child finds the model not yet replaced,
      // so it makes a request of its own and fetches the whole body.
      EXPECT_EQ(f.gets, 2);
      EXPECT_EQ(read_bytes(f.model()), host.body);
    } else {
      EXPECT_EQ(read_bytes(f.model()), fake_model("old"));
    }
    auto record = Provenance::read(f.model());
    ASSERT_TRUE(record);
    // Whichever model is there, its sidecar must describe exactly that file; a new model beside
    // the old sidecar would fail here.
    EXPECT_EQ(record->sha256, sha256_file(f.model()).value());
    EXPECT_EQ(record->size, fs::file_size(f.model()));
    // What the killed process left is only its temporary file, for the start-up sweep.
    EXPECT_LE(temp_files_in(f.root()).size(), 1u);
    f.server.stop();
  }
}

TEST(ModelDownload, TwoConcurrentInstallsMakeOneRequest) {
  DownloadFixture* fp = nullptr;
  DownloadFixture f([&](const httplib::Request&, httplib::Response& res) {
    // Keeps the first transfer open long enough for the second call to meet it.
    fp->server.pause(200ms);
    res.set_content(model_bytes(), "application/octet-stream");
  });
  fp = &f;
  Recorder a, b;
  // Both start as failures, so the check below passes only if each call has stored a success.
  Result<InstalledModel> first = fail(CoreError::cancelled()), second = fail(CoreError::cancelled());
  std::thread t([&] { first = f.store.install_model("afr", "best", a.ctx); });
  // The lock's key is the variant and the code joined by a colon. Once it is in use, the second
  // call has to wait, then finds the model installed and returns it without a request.
  ASSERT_TRUE(wait_until([&] { return f.store.locks.queue_length("best:afr") != 0; }));
  second = f.store.install_model("afr", "best", b.ctx);
  t.join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(f.gets, 1);
}

TEST(ModelDownload, EnsureFindsAPackModelWithoutARequest) {
  DownloadFixture f([](const httplib::Request&, httplib::Response& res) { res.set_content(model_bytes(), "application/octet-stream"); });
  const fs::path pack = f.put("pack/afr.traineddata");
  Recorder r;
  // ensure_model accepts the copy in the pack folder although "best" was asked for, so there is
  // neither a transfer nor a progress report.
  auto got = f.store.ensure_model("afr", "best", r.ctx);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->path, pack);
  EXPECT_EQ(f.gets, 0);
  EXPECT_TRUE(r.reports.empty());
}

TEST(ModelDownload, ProbedDigestMustMatch) {
  const std::string body = model_bytes();
  DownloadFixture f([&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/octet-stream"); });
  f.put("best/afr.traineddata", "old");
  Recorder r;
  // A well-formed digest that does not belong to the body: the file arrives whole but is refused,
  // and the old model stays.
  auto wrong = f.store.update_model("afr", "best", r.ctx, std::string(64, 'a'));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), CoreError::Kind::Config);
  EXPECT_EQ(read_bytes(f.model()), fake_model("old"));
  EXPECT_TRUE(temp_files_in(f.tmp.path()).empty());

  write_bytes(f.tmp / "body", body);
  std::string digest = sha256_file(f.tmp / "body").value();
  // Upper case shows that the digests are compared without regard to case. The cast is needed
  // because toupper is undefined for negative char values.
  for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(f.store.update_model("afr", "best", r.ctx, digest));
  EXPECT_EQ(read_bytes(f.model()), body);
}

TEST(ModelDownload, ScriptModelGetsItsFolder) {
  DownloadFixture f([](const httplib::Request&, httplib::Response& res) { res.set_content(model_bytes(), "application/octet-stream"); });
  Recorder r;
  auto got = f.store.install_model("script/Arabic", "best", r.ctx);
  ASSERT_TRUE(got) << got.error().message();
  // The slash in the code becomes a folder below the variant's, which the install has to create.
  EXPECT_EQ(got->path, f.root() / "best" / "script" / "Arabic.traineddata");
  EXPECT_TRUE(fs::is_regular_file(got->path));
}

// Without libcrypto a download fails with the loader's reason before it asks the server,
// leaves no temporary file and keeps the installed model. The child run cannot load it.
TEST(ModelDownload, WithoutLibcryptoTheDownloadFailsAndLeavesNothing) {
  if (!std::getenv(kRefusedLibrary)) {
    // The link leads to the running program, so the child is this same binary, limited by the
    // filter to this one test. With the variable set it skips this branch and runs the part below.
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    auto child = run_command({"env", fmt::format("{}=libcrypto.so.3", kRefusedLibrary), exe,
                              "--gtest_filter=ModelDownload.WithoutLibcryptoTheDownloadFailsAndLeavesNothing"});
    EXPECT_EQ(child.status, 0) << child.out;
    // The exit status alone is not enough, since a filter that matches no test can also end with
    // 0.
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    return;
  }
  DownloadFixture f([](const httplib::Request&, httplib::Response& res) {
    res.set_content(model_bytes(), "application/octet-stream");
  });
  f.put("best/afr.traineddata", "old");
  Recorder r;
  auto got = f.store.update_model("afr", "best", r.ctx);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(CoreError::Kind::Io));
  EXPECT_EQ(got.error().code().value(), ELIBACC);
  // The path is the one dlopen above puts in place of the library's name, so the failure did come
  // through that override.
  EXPECT_NE(got.error().message().find("SHA-256 unavailable: cannot load libcrypto.so.3: /velmar-refused/library.so"),
            std::string::npos)
      << got.error().message();
  // The library is needed before the request goes out: no model is fetched whose digest could not
  // be computed.
  EXPECT_EQ(f.gets, 0);
  EXPECT_TRUE(temp_files_in(f.tmp.path()).empty());
  EXPECT_EQ(read_bytes(f.model()), fake_model("old"));
}

}  // namespace
}  // namespace velmar::test
