/*
 * Renders pages on a detached thread, with requests and replies passing through one shared
 * RenderChannels. A request is queued once per key; the loop takes the whole queue, renders it
 * newest first and posts replies, and take_replies collects them and frees their keys. pending_
 * has no lock, so a handle belongs to one thread. Dropping the handle sets `closed`, which ends
 * the loop at its next check.
 */
#include "app/viewer/render_worker.hpp"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace velmar {

// Both queues under one lock: only two threads meet here, and each holds it briefly.
struct RenderChannels {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<RenderRequest> requests;
  std::deque<RenderReply> replies;
  bool closed = false;  // the handle was dropped
};

namespace {

void render_worker_loop(const std::shared_ptr<RenderChannels>& channels, const PageRenderer& render,
                        const std::function<void()>& repaint) {
  for (;;) {
    std::vector<RenderRequest> batch;
    {
      std::unique_lock lock(channels->mutex);
      channels->wake.wait(lock, [&] { return channels->closed || !channels->requests.empty(); });
      if (channels->closed) return;
      // The whole queue is taken under the lock and rendered without it, so request() does not
      // wait for a rendering. Requests arriving meanwhile wait until this batch is done.
      batch.assign(channels->requests.begin(), channels->requests.end());
      channels->requests.clear();
    }
    for (const RenderRequest& request : render_order(batch)) {
      Result<Image> image = render(request);
      const bool drawn = image.has_value();
      RenderReply reply{request, std::nullopt, {}};
      if (drawn) {
        reply.image = std::move(*image);
      } else {
        reply.error = image.error().message();
      }
      {
        std::lock_guard lock(channels->mutex);
        // The handle may have been dropped during the rendering; its result and the rest of the
        // batch are then discarded.
        if (channels->closed) return;
        channels->replies.push_back(std::move(reply));
      }
      // A failure wakes no frame: it is picked up with the next one.
      if (drawn && repaint) repaint();
    }
  }
}

}  // namespace

std::string_view render_kind_name(RenderKind kind) { return kind == RenderKind::Page ? "Page" : "Thumbnail"; }

std::uint32_t scale_key(float scale) {
  const double scaled = std::round(static_cast<double>(scale) * 100.0);
  // Written as a negation so that NaN, which fails every comparison, gives 0 too.
  if (!(scaled > 0.0)) return 0;
  constexpr auto top = std::numeric_limits<std::uint32_t>::max();
  // Converting a double beyond the integer's range is undefined, so large values stop at the top.
  // A scale of 1.256 gives 126.
  return scaled >= static_cast<double>(top) ? top : static_cast<std::uint32_t>(scaled);
}

std::size_t RenderKeyHash::operator()(const RenderKey& key) const {
  std::size_t hash = std::hash<std::size_t>{}(key.page);
  hash ^= (static_cast<std::size_t>(key.scale_key) << 1) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  return hash ^ static_cast<std::size_t>(key.kind);
}

std::vector<RenderRequest> render_order(const std::vector<RenderRequest>& batch) {
  std::vector<RenderRequest> order;
  std::unordered_set<RenderKey, RenderKeyHash> seen;
  // Walking backwards keeps the latest request of each key: A, B, A is rendered as A, B.
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
    if (seen.insert(it->key).second) order.push_back(*it);
  }
  return order;
}

void RenderFailures::failed(const RenderKey& key, Clock::time_point now) { failed_at_[key] = now; }

bool RenderFailures::blocked(const RenderKey& key, Clock::time_point now) const {
  const auto it = failed_at_.find(key);
  // A key that failed at 0 s is blocked at 1.9 s and free again at exactly 2 s. Its entry stays
  // until the next failure or clear().
  return it != failed_at_.end() && now - it->second < retry_after;
}

Image RenderBuffers::take(RenderKind kind) {
  std::lock_guard lock(mutex_);
  std::vector<Image>& images = kept_[static_cast<std::size_t>(kind)];
  if (images.empty()) return Image{0, 0, PixelKind::Rgb, {}};
  Image image = std::move(images.back());
  images.pop_back();
  return image;
}

void RenderBuffers::give_back(RenderKind kind, Image image) {
  std::lock_guard lock(mutex_);
  std::vector<Image>& images = kept_[static_cast<std::size_t>(kind)];
  // When the list is full, the image is freed with the parameter on return.
  if (images.size() < kept_per_kind) images.push_back(std::move(image));
}

std::size_t RenderBuffers::kept(RenderKind kind) const {
  std::lock_guard lock(mutex_);
  return kept_[static_cast<std::size_t>(kind)].size();
}

RenderWorker::RenderWorker(std::shared_ptr<RenderChannels> channels) : channels_(std::move(channels)) {}
RenderWorker::RenderWorker(RenderWorker&&) noexcept = default;

RenderWorker& RenderWorker::operator=(RenderWorker&& other) noexcept {
  if (this != &other) {
    // The old channels go to a temporary whose destructor closes them. Overwriting the pointer
    // alone would leave the old thread waiting for good, as it holds its own reference.
    RenderWorker dropped(std::move(*this));
    channels_ = std::move(other.channels_);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

RenderWorker::~RenderWorker() {
  // A moved-from handle has no channels and must not close those it gave away.
  if (!channels_) return;
  {
    std::lock_guard lock(channels_->mutex);
    channels_->closed = true;
    channels_->requests.clear();
    channels_->replies.clear();
  }
  // Wakes a waiting thread so it sees `closed`. Nothing is joined, so dropping the handle does not
  // wait for a rendering in progress.
  channels_->wake.notify_all();
}

void RenderWorker::request(const RenderKey& key, float scale) {
  // The key stays pending until its reply is taken, so asking again every frame queues it once.
  if (!channels_ || !pending_.insert(key).second) return;
  {
    std::lock_guard lock(channels_->mutex);
    channels_->requests.push_back({key, scale});
  }
  channels_->wake.notify_one();
}

std::vector<RenderReply> RenderWorker::take_replies() {
  std::vector<RenderReply> replies;
  if (!channels_) return replies;
  {
    std::lock_guard lock(channels_->mutex);
    replies.assign(std::make_move_iterator(channels_->replies.begin()), std::make_move_iterator(channels_->replies.end()));
    channels_->replies.clear();
  }
  // Failed replies free their keys too; otherwise a failed page could not be asked for again.
  for (const RenderReply& reply : replies) pending_.erase(reply.request.key);
  return replies;
}

Result<RenderWorker> spawn_render_worker(PageRenderer render, std::function<void()> repaint) {
  auto channels = std::make_shared<RenderChannels>();
  try {
    // Both callbacks run on the new thread and can outlive the handle, so whatever they capture
    // must stay valid until the loop ends.
    std::thread([channels, render = std::move(render), repaint = std::move(repaint)] {
      render_worker_loop(channels, render, repaint);
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(CoreError::pdf(std::string("failed to spawn thread: ") + error.what()));
  }
  return RenderWorker(std::move(channels));
}

}  // namespace velmar
