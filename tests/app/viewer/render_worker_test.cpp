/*
 * Follows a render request to its reply: the order a batch is served in, scale keys, the pause
 * after a failure, reuse of pixel buffers, and the worker thread itself. The thread tests give
 * GatedRenderer's function to the worker. To check the order, they wait until the first rendering
 * is held at the gate, queue more requests and then open it; without that hold the order would
 * depend on timing. Replies are collected by polling, and the renderer's record is read under its
 * mutex.
 */
#include "app/viewer/render_worker.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/wait.hpp"

namespace velmar {
namespace {

using namespace std::chrono_literals;

RenderRequest page_request(std::size_t page, float scale = 1.0f) {
  return {{page, scale_key(scale), RenderKind::Page}, scale};
}

// A renderer that records the pages it was asked for and waits at the first one until
// the test opens the gate, so requests pile up behind it.
struct GatedRenderer {
  // Guards the fields below once the worker runs, since the renderer uses them on the worker's
  // thread.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  bool busy = false;
  std::vector<std::size_t> rendered;
  std::vector<std::size_t> failing;

  // The returned function keeps a pointer to this object, which must therefore outlive the
  // worker's last rendering.
  PageRenderer renderer() {
    return [this](const RenderRequest& request) -> Result<Image> {
      std::unique_lock lock(mutex);
      busy = true;
      changed.notify_all();
      // Waiting releases the mutex, so the test can lock it to open the gate. Pages are recorded
      // after the wait, in the order they got through.
      changed.wait(lock, [&] { return open; });
      rendered.push_back(request.key.page);
      if (std::find(failing.begin(), failing.end(), request.key.page) != failing.end())
        return std::unexpected(CoreError::pdf("cannot render"));
      return Image{1, 1, PixelKind::Rgb, {255, 255, 255}};
    };
  }
  void wait_busy() {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, test::kWaitLimit, [&] { return busy; }));
  }
  void open_gate() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// Polls because one take_replies call returns just what has arrived so far. After a timeout the
// list is shorter than asked for, so callers check its size or its pages.
std::vector<RenderReply> wait_for_replies(RenderWorker& worker, std::size_t count) {
  std::vector<RenderReply> replies;
  test::wait_until([&] {
    for (RenderReply& reply : worker.take_replies()) replies.push_back(std::move(reply));
    return replies.size() >= count;
  });
  return replies;
}

std::vector<std::size_t> pages_of(const std::vector<RenderReply>& replies) {
  std::vector<std::size_t> pages;
  for (const RenderReply& reply : replies) pages.push_back(reply.request.key.page);
  return pages;
}

TEST(RenderQueue, BatchIsServedNewestFirstOncePerKey) {
  const std::vector<RenderRequest> batch{page_request(1), page_request(2), page_request(1), page_request(3),
                                         page_request(2, 2.0f)};
  std::vector<std::pair<std::size_t, std::uint32_t>> order;
  for (const RenderRequest& r : render_order(batch)) order.emplace_back(r.key.page, r.key.scale_key);
  // Read from the back: page 1 is served for its second mention and the first is dropped. Page 2
  // appears twice because keys 200 and 100 differ.
  EXPECT_EQ(order, (std::vector<std::pair<std::size_t, std::uint32_t>>{{2, 200}, {3, 100}, {1, 100}, {2, 100}}));
  EXPECT_TRUE(render_order({}).empty());
}

TEST(RenderQueue, ScaleKeyRoundsHalvesAwayAndSaturates) {
  struct Case {
    float scale;
    std::uint32_t key;
  };
  // 0.125 is exact in binary, so 12.5 is a true half and must become 13. NaN and negatives give 0;
  // values too large for 32 bits give the maximum.
  const Case cases[] = {{2.25f, 225},
                        {0.125f, 13},
                        {1.0f, 100},
                        {0.0f, 0},
                        {-3.0f, 0},
                        {std::numeric_limits<float>::quiet_NaN(), 0},
                        {1e30f, std::numeric_limits<std::uint32_t>::max()},
                        {std::numeric_limits<float>::infinity(), std::numeric_limits<std::uint32_t>::max()}};
  for (const Case& c : cases) EXPECT_EQ(scale_key(c.scale), c.key) << c.scale;
  EXPECT_EQ(render_kind_name(RenderKind::Page), "Page");
  EXPECT_EQ(render_kind_name(RenderKind::Thumbnail), "Thumbnail");
}

TEST(RenderQueue, FailedKeyWaitsTwoSecondsOtherScalesDoNot) {
  RenderFailures failures;
  const auto t0 = RenderFailures::Clock::time_point{} + 1h;
  const RenderKey key = page_request(4).key;
  EXPECT_FALSE(failures.blocked(key, t0));
  failures.failed(key, t0);
  // The wait ends exactly at two seconds. Times are passed in, so nothing sleeps.
  EXPECT_TRUE(failures.blocked(key, t0 + 1999ms));
  EXPECT_FALSE(failures.blocked(key, t0 + 2000ms));
  EXPECT_FALSE(failures.blocked(page_request(4, 2.0f).key, t0));
  EXPECT_FALSE(failures.blocked({4, key.scale_key, RenderKind::Thumbnail}, t0));
  failures.failed(key, t0 + 3s);  // failing again restarts the wait
  EXPECT_TRUE(failures.blocked(key, t0 + 4s));
  failures.clear();
  EXPECT_FALSE(failures.blocked(key, t0 + 4s));
}

TEST(RenderBuffers, GivesBackTheLatestOfItsKindAsItWasAndKeepsAtMostTwo) {
  RenderBuffers buffers;
  const Image none = buffers.take(RenderKind::Page);
  EXPECT_EQ(none.kind, PixelKind::Rgb);
  EXPECT_EQ(none.pixels.capacity(), 0u);
  std::vector<const std::uint8_t*> given;
  for (std::uint8_t i = 0; i < 3; ++i) {
    Image image{2, 1, PixelKind::Rgb, std::vector<std::uint8_t>(6, i)};
    // Moving a vector keeps its heap block, so this address identifies the buffer when it comes
    // back.
    given.push_back(image.pixels.data());
    buffers.give_back(RenderKind::Page, std::move(image));
  }
  EXPECT_EQ(buffers.kept(RenderKind::Page), RenderBuffers::kept_per_kind);  // the third is freed
  EXPECT_EQ(buffers.kept(RenderKind::Thumbnail), 0u);
  EXPECT_EQ(buffers.take(RenderKind::Thumbnail).pixels.capacity(), 0u);  // kinds are kept apart

  // Buffers 0 and 1 were kept, and the newer comes out first. Its old bytes are still in it, so
  // whoever takes it must overwrite them.
  const Image latest = buffers.take(RenderKind::Page);
  EXPECT_EQ(latest.pixels.data(), given[1]);
  EXPECT_EQ(latest.width, 2u);
  EXPECT_EQ(latest.pixels, std::vector<std::uint8_t>(6, 1));
  EXPECT_EQ(buffers.take(RenderKind::Page).pixels.data(), given[0]);
  EXPECT_EQ(buffers.kept(RenderKind::Page), 0u);
}

TEST(RenderWorkerThread, NewestRequestsFirstAndNoDuplicates) {
  GatedRenderer gated;
  std::atomic<int> repaints = 0;
  auto worker = spawn_render_worker(gated.renderer(), [&] { ++repaints; });
  ASSERT_TRUE(worker.has_value());
  worker->request(page_request(0).key, 1.0f);
  gated.wait_busy();
  for (std::size_t page : {1, 2, 3, 2, 0}) worker->request(page_request(page).key, 1.0f);  // 2 and 0 still pending
  // Page 0 still counts while it is being rendered, which makes four.
  EXPECT_EQ(worker->pending().size(), 4u);
  gated.open_gate();

  const std::vector<RenderReply> replies = wait_for_replies(*worker, 4);
  // The repeat of 2 is ignored, not moved up, else 2 would come before 3.
  EXPECT_EQ(pages_of(replies), (std::vector<std::size_t>{0, 3, 2, 1}));
  EXPECT_TRUE(worker->pending().empty());
  // The worker asks for a frame just after it posts each reply.
  EXPECT_TRUE(test::wait_until([&] { return repaints.load() >= 4; }));
  EXPECT_EQ(repaints.load(), 4);
  std::lock_guard lock(gated.mutex);
  EXPECT_EQ(gated.rendered, (std::vector<std::size_t>{0, 3, 2, 1}));
}

TEST(RenderWorkerThread, FailedRenderingIsAnsweredWithoutImageAndCanBeAskedAgain) {
  GatedRenderer gated;
  gated.failing = {5};
  gated.open_gate();
  std::atomic<int> repaints = 0;
  auto worker = spawn_render_worker(gated.renderer(), [&] { ++repaints; });
  ASSERT_TRUE(worker.has_value());
  worker->request(page_request(5).key, 1.0f);
  std::vector<RenderReply> replies = wait_for_replies(*worker, 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].image.has_value());
  EXPECT_EQ(replies[0].error, CoreError::pdf("cannot render").message());
  // A failed key has to leave pending too, or the next request for it would be dropped as a
  // duplicate.
  EXPECT_TRUE(worker->pending().empty());
  EXPECT_EQ(repaints.load(), 0);  // a failure asks for no frame

  worker->request(page_request(5).key, 1.0f);
  EXPECT_EQ(wait_for_replies(*worker, 1).size(), 1u);
}

TEST(RenderWorkerThread, DroppingTheHandleEndsTheThreadAfterItsRendering) {
  GatedRenderer gated;
  // The closure below becomes the token's sole owner, so alive expires when the worker lets go of
  // its renderer.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  {
    auto worker = spawn_render_worker(
        [inner = gated.renderer(), token = std::move(token)](const RenderRequest& r) { return inner(r); }, {});
    ASSERT_TRUE(worker.has_value());
    worker->request(page_request(0).key, 1.0f);
    gated.wait_busy();
    worker->request(page_request(1).key, 1.0f);
  }
  // The gate is still shut when the handle goes, so its destructor cannot wait for the thread:
  // joining would hang there.
  gated.open_gate();
  EXPECT_TRUE(test::wait_until([&] { return alive.expired(); }));
  std::lock_guard lock(gated.mutex);
  EXPECT_EQ(gated.rendered, (std::vector<std::size_t>{0}));  // the queued page is never rendered
}

}  // namespace
}  // namespace velmar
