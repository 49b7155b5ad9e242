// The page render thread of an open document: requests go in over one channel, renderings
// come back over another. The renderer is passed in, so the queue rules run without a PDF
// engine; the interface thread never blocks on either channel.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/image/image.hpp"
#include "core/pdf/document.hpp"

namespace velmar {

enum class RenderKind : std::uint8_t { Page = 0, Thumbnail = 1 };

std::string_view render_kind_name(RenderKind kind);

// Render scale × 100 rounded half away from zero; negative or NaN as 0, saturating.
std::uint32_t scale_key(float scale);

struct RenderKey {
  std::size_t page = 0;
  std::uint32_t scale_key = 0;
  RenderKind kind = RenderKind::Page;
  bool operator==(const RenderKey&) const = default;
};

struct RenderKeyHash {
  std::size_t operator()(const RenderKey& key) const;
};

struct RenderRequest {
  RenderKey key;
  float scale = 1.0f;  // output pixels per point
};

struct RenderReply {
  RenderRequest request;
  std::optional<Image> image;  // opaque RGB; none: the rendering failed
  std::string error;           // why, when it failed
};

// Renderings the interface thread is done with (uploaded or dropped), kept for the render
// thread to draw the next ones of their kind into, so a page of the same size needs no new
// memory. At most `kept_per_kind` of each kind; one given back beyond that is freed.
class RenderBuffers {
 public:
  static constexpr std::size_t kept_per_kind = 2;

  // The rendering given back last for `kind`, pixels and size as they were; without one an
  // empty RGB image.
  Image take(RenderKind kind);
  void give_back(RenderKind kind, Image image);
  std::size_t kept(RenderKind kind) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Image> kept_[2];  // by RenderKind
};

// One rendering on the render thread: an RGB image (pages are opaque).
using PageRenderer = std::function<Result<Image>(const RenderRequest&)>;

// The order a batch of queued requests (oldest first) is rendered in: newest first, each
// distinct key once.
std::vector<RenderRequest> render_order(const std::vector<RenderRequest>& batch);

// Renderings that failed lately: such a key is not asked for again for 2 s, so a page that
// cannot render makes no busy loop. Another scale is another key; a new document starts
// with a new record.
class RenderFailures {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds retry_after{2000};

  void failed(const RenderKey& key, Clock::time_point now);
  bool blocked(const RenderKey& key, Clock::time_point now) const;
  void clear() { failed_at_.clear(); }

 private:
  std::unordered_map<RenderKey, Clock::time_point, RenderKeyHash> failed_at_;
};

struct RenderChannels;

// The handle the viewer keeps; dropping it ends the thread after its current rendering.
class RenderWorker {
 public:
  RenderWorker(std::shared_ptr<RenderChannels> channels);
  RenderWorker(RenderWorker&&) noexcept;
  RenderWorker& operator=(RenderWorker&&) noexcept;
  ~RenderWorker();

  // Sends the request unless the key is already on its way.
  void request(const RenderKey& key, float scale);

  // Every reply waiting now, in arrival order, without blocking; their keys stop pending.
  std::vector<RenderReply> take_replies();

  const std::unordered_set<RenderKey, RenderKeyHash>& pending() const { return pending_; }

 private:
  std::shared_ptr<RenderChannels> channels_;
  std::unordered_set<RenderKey, RenderKeyHash> pending_;
};

// Starts a detached render thread over `render`; `repaint` is called after every rendering
// that succeeded.
// Fails instead of aborting when the thread cannot be started.
Result<RenderWorker> spawn_render_worker(PageRenderer render, std::function<void()> repaint);

}  // namespace velmar
