// The download queue's rules on plain records: no job runs.
#include <gtest/gtest.h>

#include "app/screens/models/batch_download.hpp"
#include "tests/app/downloads/requests.hpp"

namespace velmar {
namespace {

using test::ended;
using test::installed;
using test::req;

TEST(DownloadQueueRules, EnqueueRefusesAPendingKeyAndForgetsAFailure) {
  DownloadQueue q;
  EXPECT_TRUE(enqueue_download(q, req("eng")));
  EXPECT_FALSE(enqueue_download(q, req("eng")));         // waiting
  EXPECT_TRUE(enqueue_download(q, req("eng", "fast")));  // another key
  EXPECT_EQ(q.queue.size(), 2u);
  EXPECT_TRUE(is_download_queued(q, "eng", "fast"));
  EXPECT_TRUE(is_download_pending(q, model_key("eng", "best")));
  EXPECT_FALSE(is_download_pending(q, model_key("deu", "best")));

  record_download_result(q, ended(req("deu"), std::unexpected(JobError::offline("404"))));
  EXPECT_EQ(download_failure(q, "deu", "best"), JobError::offline("404"));
  EXPECT_TRUE(enqueue_download(q, req("deu")));
  EXPECT_FALSE(download_failure(q, "deu", "best"));
  EXPECT_TRUE(q.failed.empty());
}

TEST(DownloadQueueRules, RetryQueuesEveryFailureInKeyOrderWithItsMode) {
  DownloadQueue q;
  record_download_result(q, ended(req("rus", "best", DownloadMode::Update), std::unexpected(JobError::failed("x"))));
  record_download_result(q, ended(req("deu", "fast", DownloadMode::Ensure), std::unexpected(JobError::offline("y"))));
  record_download_result(q, ended(req("fra"), std::unexpected(JobError::cancelled())));  // never a failure
  ASSERT_EQ(q.failed.size(), 2u);
  EXPECT_EQ(retry_failed_downloads(q), 2u);
  EXPECT_TRUE(q.failed.empty());
  // Keys are variant first: "best:rus" sorts before "fast:deu".
  ASSERT_EQ(q.queue.size(), 2u);
  EXPECT_EQ(q.queue[0], req("rus", "best", DownloadMode::Update));
  EXPECT_EQ(q.queue[1], req("deu", "fast", DownloadMode::Ensure));
  EXPECT_EQ(q.generation, 3u);  // every end counts, the cancelled one too
}

TEST(DownloadQueueRules, BatchCreditsAndSizes) {
  struct Case {
    const char* what;
    std::vector<std::string> codes;
    std::map<std::string, std::uint64_t> sizes;
    std::vector<FinishedDownload> ends;
    BatchProgress expected;
  };
  const std::string eng = model_key("eng", "best"), deu = model_key("deu", "best");
  const std::vector<Case> cases = {
      {"no sizes known", {"eng", "deu"}, {}, {}, {2, 0, 0, 0, 0, false}},
      {"all known, nothing ended", {"eng", "deu"}, {{eng, 100}, {deu, 5'000'000}}, {}, {2, 0, 0, 0, 5'000'100, true}},
      {"a failure credits its probed size",
       {"eng", "deu"},
       {{eng, 100}, {deu, 5'000'000}},
       {ended(req("deu"), std::unexpected(JobError::offline("gone")))},
       {2, 1, 1, 5'000'000, 5'000'100, true}},
      {"a success credits the installed size, a cancel without size nothing",
       {"eng", "deu"},
       {{eng, 100}},
       {ended(req("eng"), installed("eng", 120)), ended(req("deu"), std::unexpected(JobError::cancelled()))},
       {2, 2, 0, 120, 100, false}},
      {"a key finishing twice counts once",
       {"eng", "deu"},
       {},
       {ended(req("eng"), installed("eng", 7)), ended(req("eng"), installed("eng", 7))},
       {2, 1, 0, 14, 0, false}},
      {"outside the batch changes nothing of it",
       {"eng"},
       {{eng, 9}},
       {ended(req("fra"), std::unexpected(JobError::failed("x")))},
       {1, 0, 0, 0, 9, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DownloadQueue q;
    std::vector<ModelDownloadRequest> requests;
    for (const std::string& code : c.codes) requests.push_back(req(code));
    begin_download_batch(q, requests, c.sizes);
    q.queue.clear();  // as if every request had started and ended below
    for (const FinishedDownload& f : c.ends) record_download_result(q, f);
    EXPECT_EQ(batch_progress(q), c.expected);
    EXPECT_EQ(q.generation, c.ends.size());
  }
}

TEST(DownloadQueueRules, ABatchEndsOnTheFirstPollWithNothingPending) {
  DownloadQueue q;
  begin_download_batch(q, {}, {});
  ASSERT_EQ(batch_progress(q), (BatchProgress{0, 0, 0, 0, 0, true}));
  EXPECT_TRUE(collect_finished_downloads(q).empty());
  EXPECT_FALSE(batch_progress(q));

  // A request already waiting stays once, but belongs to the new batch.
  enqueue_download(q, req("eng"));
  begin_download_batch(q, {req("eng"), req("deu")}, {});
  EXPECT_EQ(q.queue.size(), 2u);
  collect_finished_downloads(q);
  EXPECT_TRUE(batch_progress(q));  // still waiting
  cancel_all_downloads(q);
  EXPECT_TRUE(q.queue.empty());
  collect_finished_downloads(q);
  EXPECT_FALSE(batch_progress(q));
  EXPECT_TRUE(q.failed.empty());
  EXPECT_EQ(q.generation, 0u);  // dropped waiting requests never ended
}

TEST(BatchDownloadRules, CandidatesAreListedWithALocationAndNotPending) {
  auto entry = [](std::string code, std::vector<std::string> variants) {
    CatalogEntry e{code, code + " name", "Latin", {}};
    for (const std::string& v : variants) e.urls.push_back({v, "https://models.example/" + v + "/" + code});
    return e;
  };
  const std::vector<CatalogEntry> catalogue = {entry("eng", {"best", "fast"}), entry("deu", {"best"}),
                                               entry("fra", {"fast"}), entry("rus", {"best"}), entry("uzb", {"best"})};
  DownloadQueue q;
  enqueue_download(q, req("rus"));
  record_download_result(q, ended(req("uzb"), std::unexpected(JobError::offline("x"))));  // failed: a candidate again
  auto not_deu = [](const CatalogEntry& e) { return e.code != "deu"; };
  auto codes = [](const std::vector<ModelDownloadRequest>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs) {
      EXPECT_EQ(r.mode, DownloadMode::Download);
      out.push_back(r.code + ":" + r.variant);
    }
    return out;
  };
  EXPECT_EQ(codes(download_all_candidates(catalogue, "best", q, not_deu)), (std::vector<std::string>{"eng:best", "uzb:best"}));
  EXPECT_EQ(codes(download_all_candidates(catalogue, "fast", q, not_deu)), (std::vector<std::string>{"eng:fast", "fra:fast"}));
  EXPECT_TRUE(download_all_candidates(catalogue, "pack", q, not_deu).empty());
  EXPECT_EQ(download_all_candidates(catalogue, "best", q, not_deu)[0].name, "eng name");
}

TEST(BatchDownloadRules, BarFollowsBytesElseFinishedModels) {
  struct Case {
    BatchProgress p;
    float fraction;
  };
  const Case cases[] = {
      {{4, 1, 0, 500, 1000, true}, 0.5f},   // bytes against the known total
      {{4, 1, 0, 500, 0, false}, 0.25f},    // no size known: finished models
      {{4, 3, 0, 1500, 1000, false}, 1.0f}, // unknown sizes push it past the end
      {{0, 0, 0, 0, 0, true}, 0.0f},        // empty batch
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(batch_fraction(c.p), c.fraction);
}

}  // namespace
}  // namespace velmar
