/*
 * Runs the update check against a local server that plays both the release host and the model
 * host. The check reads a manifest for the application and sends a HEAD request per installed
 * model, then compares the answer with the model's sidecar or, without one, with the file's own
 * hash. The fixture ties a model store to the server's addresses, and the tests look at the
 * report, the sidecars written and the number of requests made.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

#include "core/provenance/provenance.hpp"
#include "core/updates/update_check.hpp"
#include "tests/core/models/model_fixtures.hpp"
#include "tests/support/local_server.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kOther(64, 'c');

// The model and release host: per-path HEAD answers, a manifest, a count of requests
// and the peak of HEAD requests in flight.
struct Host {
  using Answer = std::function<void(httplib::Response&)>;
  test::LocalServer srv;
  std::mutex mutex;
  std::map<std::string, Answer> answers;  // by path; others get 404
  std::optional<std::string> manifest;    // at /dazezaz/latest.json; none: 404
  std::chrono::milliseconds delay{0};
  // Runs inside the HEAD handler before the answer, so a test can change the store while a check
  // is waiting.
  std::function<void()> on_head;
  std::atomic<int> in_flight{0}, peak{0}, heads{0};

  Host() {
    // With 24 threads the server is not what holds requests back, so the peak measured is the
    // limit kept by the client.
    srv.routes().new_task_queue = [] { return new httplib::ThreadPool(24); };
    // httplib sends HEAD requests through the GET handlers, so the two are told apart by the
    // method.
    srv.routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.method != "HEAD") {
        std::lock_guard lock(mutex);
        if (req.path == "/dazezaz/latest.json" && manifest) return res.set_content(*manifest, "application/json");
        res.status = 404;
        return;
      }
      ++heads;
      const int now = ++in_flight;
      // Raises peak to now without a lock. A failed exchange loads the current peak into p, and
      // the loop ends once now is no longer greater.
      for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {}
      if (on_head) on_head();
      if (delay.count() > 0) srv.pause(delay);
      // Lowered before the reply goes out. Otherwise the client could start its next request while
      // this one still counted, and the peak would come out too high.
      --in_flight;
      Answer a;
      {
        std::lock_guard lock(mutex);
        // The answer is copied under the lock and called after it, so the handler does not hold
        // the mutex while building the reply.
        if (auto it = answers.find(req.path); it != answers.end()) a = it->second;
      }
      if (a) a(res);
      else res.status = 404;
    });
    srv.start();
  }
  UpdateSettings settings() const { return {srv.url("/dazezaz/latest.json"), "https://velmar.uz/download", 24}; }
};

// x-linked-etag and etag per model, with a body of `size` bytes for content-length.
Host::Answer model_answer(std::optional<std::string> sha, std::optional<std::string> etag, std::size_t size) {
  // Captures by value, because the lambda runs long after this function has returned. The hash and
  // ETag are sent in quotes, as HTTP writes them, and are expected without quotes in the report.
  return [=](httplib::Response& res) {
    if (sha) res.set_header("X-Linked-Etag", "\"" + *sha + "\"");
    if (etag) res.set_header("ETag", "\"" + *etag + "\"");
    res.set_content(std::string(size, 'm'), "application/octet-stream");
  };
}

struct Fixture : test::StoreFixture {
  Host host;
  Fixture() {
    // host is a member and already serving when this body runs, so its address can go into the
    // sources. "{code}" stands for the language code; url() and answer() below must build the same
    // paths as these templates.
    store.settings.sources = {{"local_best", "best", host.srv.url("/best/{code}.traineddata")},
                              {"local_fast", "fast", host.srv.url("/fast/{code}.traineddata")}};
  }
  std::string url(std::string_view variant, std::string_view code) const {
    return host.srv.url(fmt::format("/{}/{}.traineddata", variant, code));
  }
  void answer(std::string_view variant, std::string_view code, Host::Answer a) {
    std::lock_guard lock(host.mutex);
    host.answers[fmt::format("/{}/{}.traineddata", variant, code)] = std::move(a);
  }
};

std::map<std::string, ModelUpdate> by_key(const std::vector<ModelUpdate>& models) {
  std::map<std::string, ModelUpdate> out;
  // Two entries for the same model would make emplace fail, and the test with it.
  for (const auto& m : models) EXPECT_TRUE(out.emplace(model_key(m.code, m.variant), m).second);
  return out;
}

TEST(UpdateCheck, ReleaseAndModelsInOnePass) {
  Fixture f;
  f.host.manifest = R"({"version":"0.2.0","assets":{"linux-x64":{"url":"https://dl.example/l.tgz","size":77}}})";
  // best/eng: a sidecar whose size matches; the server's hash differs.
  const fs::path eng = f.put("best/eng.traineddata", "english");
  const std::uint64_t eng_size = fs::file_size(eng);
  ASSERT_TRUE((Provenance{f.url("best", "eng"), "e1", std::string(64, 'a'), eng_size, 1}.write(eng)));
  f.answer("best", "eng", model_answer(kOther, "e2", 500));
  // best/deu: no sidecar; the server states the file's own hash, so it is hashed and kept.
  const fs::path deu = f.put("best/deu.traineddata", "german");
  const std::string deu_sha = sha256_file(deu).value();
  std::string deu_upper = deu_sha;  // upper-case digits compare equal
  for (char& c : deu_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  f.answer("best", "deu", model_answer(deu_upper, "d1", 0));
  // fast/fra: no sidecar and only an ETag: nothing to compare.
  f.put("fast/fra.traineddata");
  f.answer("fast", "fra", model_answer(std::nullopt, "f1", 10));
  // best/rus: the probe fails (404).
  f.put("best/rus.traineddata");
  // Not part of the check: local folders, a code the catalogue lacks, a variant without a source.
  f.put("custom/eng.traineddata");
  f.put("pack/deu.traineddata");
  f.put("best/notacode.traineddata");
  f.put("other/eng.traineddata");

  // "0.1.3" is the running version, older than the manifest's 0.2.0, so a release is offered with
  // the address and size from its asset.
  const UpdateReport r = check_all_updates(f.store, f.host.settings(), "0.1.3");
  EXPECT_EQ(r.app, (AppRelease{77, "0.2.0", "https://dl.example/l.tgz"}));
  EXPECT_TRUE(r.reachable);
  auto m = by_key(r.models);
  ASSERT_EQ(m.size(), 4u);

  // Compared as a whole, so a field that the check should leave unset is covered as well.
  ModelUpdate want_eng;
  want_eng.remote_size = 500;
  want_eng.remote_sha256 = kOther;
  want_eng.remote_etag = "e2";
  want_eng.code = "eng";
  want_eng.name = "English";
  want_eng.url = f.url("best", "eng");
  want_eng.variant = "best";
  want_eng.local_size = eng_size;
  want_eng.status = UpdateStatus::UpdateAvailable;
  EXPECT_EQ(m["best:eng"], want_eng);

  EXPECT_EQ(m["best:deu"].status, UpdateStatus::UpToDate);
  EXPECT_EQ(m["best:deu"].remote_sha256, deu_sha);
  EXPECT_EQ(m["best:deu"].remote_size, std::nullopt);  // content-length 0 counts as none
  EXPECT_EQ(m["best:deu"].name, "German");
  // The check wrote this sidecar itself after the hashes matched: the hash in lower case and the
  // file's size, but not the server's ETag "d1".
  EXPECT_EQ(Provenance::read(deu), (Provenance{f.url("best", "deu"), std::nullopt, deu_sha, fs::file_size(deu), std::nullopt}));

  EXPECT_EQ(m["fast:fra"].status, UpdateStatus::Undetermined);
  EXPECT_EQ(m["fast:fra"].remote_etag, "f1");
  // An ETag alone says nothing about a file without a sidecar, so the status stays open and no
  // sidecar is written.
  EXPECT_FALSE(Provenance::read(f.root() / "fast/fra.traineddata"));

  // A failed probe does not drop the model from the report; it stays with its address and no
  // remote values.
  EXPECT_EQ(m["best:rus"].status, UpdateStatus::Undetermined);
  EXPECT_EQ(m["best:rus"].remote_etag, std::nullopt);
  EXPECT_EQ(m["best:rus"].url, f.url("best", "rus"));
  // One request per listed model, so the four files outside the check caused none.
  EXPECT_EQ(f.host.heads.load(), 4);
  EXPECT_TRUE(r.has_anything());
}

TEST(UpdateCheck, ReachableWithoutTheManifestOnlyWhenAModelCompares) {
  Fixture f;  // no manifest: 404
  f.put("best/eng.traineddata");
  f.put("best/deu.traineddata");
  f.answer("best", "eng", model_answer(std::nullopt, "only-etag", 3));  // undetermined
  UpdateReport none = check_all_updates(f.store, f.host.settings(), "0.1.3");
  EXPECT_FALSE(none.reachable);
  EXPECT_FALSE(none.app);
  EXPECT_EQ(none.models.size(), 2u);
  for (const auto& m : none.models) EXPECT_EQ(m.status, UpdateStatus::Undetermined);
  EXPECT_FALSE(none.has_anything());

  // With the ETag now on record there is something to compare. The equal value settles the status
  // without a hash, and that one comparison makes the report reachable although the manifest still
  // gives 404.
  ASSERT_TRUE((Provenance{f.url("best", "eng"), "only-etag", std::nullopt, std::nullopt, 1}.write(f.root() / "best/eng.traineddata")));
  UpdateReport one = check_all_updates(f.store, f.host.settings(), "0.1.3");
  EXPECT_TRUE(one.reachable);
  EXPECT_FALSE(one.app);
  EXPECT_EQ(by_key(one.models)["best:eng"].status, UpdateStatus::UpToDate);

  // No models at all: reachable exactly when the manifest was read.
  test::StoreFixture empty;
  EXPECT_FALSE(check_all_updates(empty.store, f.host.settings(), "0.1.3").reachable);
  // The manifest names the running version: it was read, so the report is reachable, but there is
  // no release to offer.
  f.host.manifest = R"({"version":"0.1.3"})";
  UpdateReport current = check_all_updates(empty.store, f.host.settings(), "0.1.3");
  EXPECT_TRUE(current.reachable);
  EXPECT_FALSE(current.app);
  EXPECT_TRUE(current.models.empty());
}

TEST(UpdateCheck, AFileDeletedDuringTheCheckEmptiesTheModelList) {
  Fixture f;
  f.host.manifest = R"({"version":"0.2.0"})";
  const std::vector<std::string> codes = {"afr", "amh", "ara", "asm", "aze", "bel", "ben"};
  for (const auto& c : codes) {
    f.put("best/" + c + ".traineddata");
    f.answer("best", c, model_answer(std::nullopt, "e", 1));
  }
  // The seventh check starts only when one of the first six has finished.
  const fs::path last = f.root() / "best/ben.traineddata";
  // The first requests already delete the file, before they are answered, so the seventh check
  // finds it gone. Later calls do no harm, since fs::remove on a missing file just returns false.
  f.host.on_head = [&] { fs::remove(last); };
  const UpdateReport r = check_all_updates(f.store, f.host.settings(), "0.1.3");
  // One check that fails with a file error empties the whole model list, while the release found
  // in the same pass is kept. The manifest has no asset, so the offer takes the download page from
  // the settings and no size.
  EXPECT_TRUE(r.models.empty());
  EXPECT_EQ(r.app, (AppRelease{std::nullopt, "0.2.0", "https://velmar.uz/download"}));
  EXPECT_TRUE(r.reachable);
  auto direct = check_model_update(f.store, "ben", "best");
  ASSERT_FALSE(direct);
  EXPECT_TRUE(direct.error().is(CoreError::Kind::Io));
}

TEST(UpdateCheck, AtMostSixHeadRequestsAtOnce) {
  Fixture f;
  auto catalog = f.store.catalog().value();
  ASSERT_GE(catalog.languages.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) {
    f.put("best/" + catalog.languages[i].code + ".traineddata");
    f.answer("best", catalog.languages[i].code, model_answer(std::nullopt, "e", 1));
  }
  // Holds the requests open long enough to overlap. Without it they might finish too quickly for
  // the peak to reach six, and the test asks for exactly that number.
  f.host.delay = 60ms;
  auto models = check_model_updates(f.store);
  ASSERT_TRUE(models) << models.error().message();
  EXPECT_EQ(models->size(), 20u);
  EXPECT_EQ(f.host.heads.load(), 20);
  EXPECT_EQ(f.host.peak.load(), 6);
}

TEST(ProbeModelSizes, SizesPerCodeWithoutRequestsForUnknownCodes) {
  Fixture f;
  // The body has one byte, so a result of 4096 shows that X-Linked-Size goes before the content
  // length.
  f.answer("fast", "eng", [](httplib::Response& res) {
    res.set_header("X-Linked-Size", "4096");
    res.set_content("x", "application/octet-stream");
  });
  f.answer("fast", "deu", model_answer(std::nullopt, std::nullopt, 12));
  auto sizes = probe_model_sizes(f.store, {"eng", "zzz_unknown", "deu", "fra"}, "fast");
  // The map makes the comparison independent of the order of the results; the size check on the
  // list itself would notice a repeated code.
  std::map<std::string, std::optional<std::uint64_t>> got(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes.size(), 4u);
  EXPECT_EQ(got, (std::map<std::string, std::optional<std::uint64_t>>{
                     {"eng", 4096}, {"zzz_unknown", std::nullopt}, {"deu", 12}, {"fra", std::nullopt}}));
  EXPECT_EQ(f.host.heads.load(), 3);  // eng, deu and fra (404)
  // Without an address there is nothing to ask: the code comes back with no size, and the request
  // count stays at 3.
  EXPECT_EQ(probe_model_size("x", std::nullopt), (std::pair<std::string, std::optional<std::uint64_t>>{"x", std::nullopt}));
  EXPECT_EQ(f.host.heads.load(), 3);
}

}  // namespace
}  // namespace velmar
