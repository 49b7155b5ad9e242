// The viewer's state and rules; drawing is in viewer_ui.cpp and page_view.cpp.
#include "app/viewer/viewer_screen.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "app/kit/files.hpp"
#include "app/screens/screen.hpp"
#include "app/viewer/page_renderer.hpp"
#include "app/viewer/textures.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

// ImGui's key map holds a negative index for an unmapped key, which must not be passed on. Repeat
// is on, so holding a key keeps paging or zooming.
bool key_pressed(int key) { return key >= 0 && ImGui::IsKeyPressed(key, true); }

// Key codes of the window backend for keys the toolkit does not name.
constexpr int kKeyMinus = 45;
constexpr int kKeyEqual = 61;
constexpr int kKeyF = 70;
constexpr int kKeyPadSubtract = 333;
constexpr int kKeyPadAdd = 334;

}  // namespace

// The query itself is kept, which lets open_search run it again later.
void SearchState::close() {
  open = false;
  select_query = false;
  job.reset();
  hits.clear();
  hits_of = HitsOf::no_search;
  search_kept = false;
}

// The arrows are left alone while something has the focus, since they move the cursor in a text
// field. The Ctrl shortcuts and Escape are read in either case.
ViewerKeys read_viewer_keys(bool focused) {
  const ImGuiIO& io = ImGui::GetIO();
  ViewerKeys keys;
  if (!focused) {
    keys.next_page = key_pressed(io.KeyMap[ImGuiKey_RightArrow]);
    keys.prev_page = key_pressed(io.KeyMap[ImGuiKey_LeftArrow]);
  }
  if (io.KeyCtrl) {
    keys.zoom_in = key_pressed(kKeyEqual) || key_pressed(kKeyPadAdd);
    keys.zoom_out = key_pressed(kKeyMinus) || key_pressed(kKeyPadSubtract);
    keys.open_search = ImGui::IsKeyPressed(kKeyF, false);
  }
  keys.close_search = ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Escape], false);
  return keys;
}

// Keeps the order of the list. Other kinds of file are skipped without counting towards the limit.
std::vector<std::filesystem::path> recent_pdfs(const std::vector<std::filesystem::path>& recent) {
  std::vector<std::filesystem::path> pdfs;
  for (const std::filesystem::path& p : recent) {
    if (pdfs.size() == kRecentPdfLimit) break;
    if (file_kind(p) == FileKind::pdf) pdfs.push_back(p);
  }
  return pdfs;
}

// Accepts surrounding space and one leading plus: " +12 " gives 12. Empty input, "+", "-3", "12a"
// and numbers too large for 64 bits give nothing. The page count is not checked here; go_to_page
// limits the value.
std::optional<std::uint64_t> parse_page_field(std::string_view text) {
  std::string_view t = trim(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

float zoom_step(float zoom, bool in) { return std::clamp(in ? zoom * 1.2f : zoom / 1.2f, kMinZoom, kMaxZoom); }

std::string zoom_percent(float zoom) { return fmt::format("{:.0f}%", zoom * 100.0f); }

float side_panel_width(float available, std::optional<float> wanted) {
  // The upper bound never falls below 300, because std::clamp requires low <= high. At 1000
  // available the default is 400 and the most is 700; at 400 available the panel is 300 whatever
  // was wanted.
  const float high = std::max(available * 0.7f, 300.0f);
  return std::clamp(wanted.value_or(available * 0.4f), 300.0f, high);
}

// The caches call through release_texture_ at the time of each release instead of copying it, so
// the function poll_opening installs later applies to them too. They capture this, so the screen
// must stay at its address.
ViewerScreen::ViewerScreen()
    : page_textures([this](TextureHandle h) { release_texture_(h); }, kPageCacheBudget),
      thumb_textures([this](TextureHandle h) { release_texture_(h); }, kThumbnailCacheBudget) {
  release_texture_ = [](TextureHandle) {};
}

// Neither path nor opening is touched, as poll_opening still needs the latter afterwards. Unlike
// SearchState::close, this also forgets the query.
void ViewerScreen::reset_document() {
  scroll_target.reset();
  info_job.reset();
  worker.reset();  // ends the previous render thread
  search = SearchState{};
  copy_job.reset();
  page_field_text.clear();
  document.reset();
  page_sizes.clear();
  page_textures.clear();
  thumb_textures.clear();
  current_page = 0;
  zoom = 1.0f;
  fit_width = true;
  rotation = 0;
  while (!uploads_.empty()) drop_upload(uploads_.begin());
  render_failures.clear();
  render_error.reset();
  open_error.reset();
  place_.reset();
  placing_frames_ = 0;
}

// Only the first PDF is opened; without one the call does nothing.
void ViewerScreen::accept_files(std::vector<std::filesystem::path> files, AppContext& app) {
  const auto pdf = std::find_if(files.begin(), files.end(), [](const auto& f) { return file_kind(f) == FileKind::pdf; });
  if (pdf != files.end()) open(*pdf, app);
}

void ViewerScreen::open(const std::filesystem::path& file, AppContext& app) {
  // The shown document stays until the new one has opened.
  opening = file;
  open_error.reset();
  info_job = start_kind<JobKind::document_info_job>(app.job_runtime, DocumentInfoJobRequest{app.job_env(), file});
}

void ViewerScreen::poll_opening(AppContext& app) {
  if (!info_job) return;
  info_job->poll();
  if (!info_job->finished) return;
  // With no document shown, the finished job is kept so that its error can still be read.
  if (!info_job->outcome || !info_job->outcome->has_value()) {
    // Without a document the empty state names the failure; over one, a notice does.
    if (document) {
      app.notices.job_error_toast(info_job->outcome ? info_job->outcome->error() : JobError::unavailable({}));
      info_job.reset();
      opening.reset();
    }
    return;
  }
  auto [info, sizes] = std::move(**info_job->outcome);
  info_job.reset();
  // The worker is started before anything is reset, so a failure here leaves the shown document
  // and its own worker as they were.
  auto started = spawn_render_worker(pdf_page_renderer(app.job_env(), info, render_buffers_),
                                     app.job_runtime.repaint ? *app.job_runtime.repaint : RepaintFn{});
  if (!started) {
    if (document) {
      app.notices.error_toast(started.error().message());
      opening.reset();
    } else {
      open_error = started.error().message();
    }
    return;
  }
  translate_panel.reset_document();
  reset_document();
  path = std::move(opening);
  // A moved-from optional still counts as holding a value, so it has to be emptied explicitly.
  opening.reset();
  push_recent(app.ui_state.recent, *path);
  app.save_ui_state();
  release_texture_ = app.textures.release ? app.textures.release : [](TextureHandle) {};
  worker = std::move(*started);
  // Pages the engine could not size get the fallback size, so every page is laid out.
  sizes.resize(info.page_count, kFallbackPageSize);
  page_sizes = sanitized_page_sizes(std::move(sizes));
  document = std::move(info);
  scroll_target = 0;  // a new document starts at its top, wherever the last one was
  thumbnail_target = 0;
}

// Failures are noted by key and time, which makes request_visible_pages hold back the same
// rendering while it is blocked. Images join the upload queue, of which a part is sent in this
// same frame.
void ViewerScreen::take_render_replies(AppContext& app) {
  if (!worker) return;
  for (RenderReply& reply : worker->take_replies()) {
    const RenderKey& key = reply.request.key;
    if (!reply.image) {
      render_failures.failed(key, app.now());
      render_error = reply.error;
      continue;
    }
    // A newer rendering of the page replaces one still on its way.
    const auto same = std::find_if(uploads_.begin(), uploads_.end(), [&](const PendingUpload& u) {
      return u.key.page == key.page && u.key.kind == key.kind;
    });
    if (same != uploads_.end()) drop_upload(same);
    uploads_.push_back({key, std::move(*reply.image), 0, 0});
  }
  upload_some(app);
}

// Spreads texture uploads over frames by a byte allowance. Only the front of the queue is worked
// on, and its texture enters the cache once its last row is in, so the page's earlier texture
// stays usable until then.
void ViewerScreen::upload_some(AppContext& app) {
  std::uint64_t allowance = kUploadBytesPerFrame;
  while (!uploads_.empty() && allowance > 0) {
    PendingUpload& u = uploads_.front();
    const std::uint64_t row_bytes = std::uint64_t{u.image.width} * channel_count(u.image.kind);
    if (u.texture == 0 && app.textures.create && u.image.width > 0 && u.image.height > 0)
      u.texture = app.textures.create(u.image.width, u.image.height);
    // An image without width or height, or a backend without a create function, ends here as well
    // and counts as a failed rendering.
    if (u.texture == 0) {
      render_failures.failed(u.key, app.now());
      render_error = "cannot create a texture of " + std::to_string(u.image.width) + "x" + std::to_string(u.image.height) +
                     " pixels";
      drop_upload(uploads_.begin());
      continue;
    }
    // With 10,000 bytes left and rows of 3000, three rows are sent. At least one row goes even if
    // it exceeds the allowance, as a very wide image would otherwise never finish.
    const auto rows = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(u.image.height - u.rows_done, std::max<std::uint64_t>(1, allowance / std::max<std::uint64_t>(row_bytes, 1))));
    if (app.textures.upload_rows) app.textures.upload_rows(u.texture, u.image, u.rows_done, rows);
    u.rows_done += rows;
    // The minimum stops the unsigned allowance from wrapping when that single row was larger than
    // what was left.
    allowance -= std::min(allowance, rows * row_bytes);
    // Rows remain, so the allowance is spent down to less than one row. Stopping here avoids
    // forcing out another row through the minimum of one.
    if (u.rows_done < u.image.height) break;
    // A finished thumbnail says nothing about whether pages can be rendered, so it leaves the
    // error in place.
    if (u.key.kind == RenderKind::Page) render_error.reset();
    cache(u.key.kind).store(u.key.page, {u.texture, u.key.scale_key, u.image.width, u.image.height});
    u.texture = 0;  // the cache holds it now
    drop_upload(uploads_.begin());
  }
  // The next frame has to come without user input, or the rest of the queue would wait.
  if (!uploads_.empty()) app.frame.request_repaint_after(std::chrono::milliseconds(0));
}

// The one way out of the queue: it releases a texture not yet handed to the cache and returns the
// pixel buffer for reuse. The iterator is invalid afterwards.
void ViewerScreen::drop_upload(std::deque<PendingUpload>::iterator it) {
  if (it->texture != 0) release_texture_(it->texture);
  render_buffers_->give_back(it->key.kind, std::move(it->image));
  uploads_.erase(it);
}

// Drops what has moved out of reach, then asks the worker for visible pages not held at the wanted
// scale. Pages in the margin are kept but not requested.
void ViewerScreen::request_visible_pages(AppContext& app, RenderKind kind, std::size_t first, std::size_t end, float scale) {
  TextureCache& textures = cache(kind);
  const std::size_t margin = kind == RenderKind::Page ? kPageCacheMargin : kThumbnailCacheMargin;
  textures.retain(first, end, margin);
  for (std::size_t i = 0; i < uploads_.size();) {
    const RenderKey& k = uploads_[i].key;
    // Uploads of the other kind are left alone. For visible pages 5 to 7 and a margin of 2, pages
    // 3 to 9 stay. Adding the margin to the page instead of subtracting it from first avoids
    // wrapping below zero.
    if (k.kind != kind || (k.page + margin >= first && k.page < end + margin)) {
      ++i;
    } else {
      drop_upload(uploads_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (first >= end || !worker) return;
  end = std::min(end, page_sizes.size());
  // Scales that would overrun the texture budget or the renderer's limits are lowered the
  // same way in every frame, so the keys stay stable.
  const float fitted = budget_render_scale(page_sizes, first, end, scale,
                                           kind == RenderKind::Page ? kPageCacheBudget : kThumbnailCacheBudget);
  const std::uint32_t key_scale = scale_key(fitted);
  const Instant now = app.now();
  for (std::size_t p = first; p < end; ++p) {
    const CachedTexture* held = textures.find(p);
    // A texture of another scale stays in the cache while its replacement is rendered, so there is
    // still something to show.
    if (held && held->scale_key == key_scale) continue;
    const RenderKey key{p, key_scale, kind};
    if (std::any_of(uploads_.begin(), uploads_.end(), [&](const PendingUpload& u) { return u.key == key; })) continue;
    if (render_failures.blocked(key, now)) continue;
    // The key carries the scale shared by the visible pages, although the size limits may lower
    // the one used for this page. Comparing with the lowered scale would make a limited page look
    // outdated in every frame.
    worker->request(key, capped_render_scale(page_sizes[p], fitted, app.textures.max_side));
  }
}

// Pages count from zero, and a number past the end leads to the last page. The pending jump to a
// match is cancelled, as a plain page change should not end at a hit.
void ViewerScreen::go_to_page(std::uint64_t page) {
  const std::size_t n = page_count();
  if (n == 0) return;
  current_page = static_cast<std::size_t>(std::min<std::uint64_t>(page, n - 1));
  scroll_target = current_page;
  thumbnail_target = current_page;
  scroll_to_match = false;
}

void ViewerScreen::go_to_match() {
  // This also covers an empty list of hits, where current is 0.
  if (search.current >= search.hits.size()) return;
  go_to_page(search.hits[search.current].page);
  // Must follow go_to_page, which clears the flag.
  scroll_to_match = true;
}

void ViewerScreen::zoom_by(bool in) { set_zoom(zoom_step(zoom, in)); }

void ViewerScreen::set_zoom(float value) {
  // An explicit zoom ends fitting to the width, which would otherwise compete with it.
  fit_width = false;
  zoom = std::clamp(value, kMinZoom, kMaxZoom);
}

// Counts quarter turns from 0 to 3, returning to 0 after the fourth, and scrolls to the current
// page again.
void ViewerScreen::rotate() {
  rotation = static_cast<std::uint8_t>((rotation + 1) % 4);
  page_textures.clear();
  thumb_textures.clear();
  go_to_page(current_page);
}

void ViewerScreen::toggle_fit_width() { fit_width = !fit_width; }

void ViewerScreen::open_search() {
  // A query left from an earlier search is marked to run again. The start itself waits for
  // poll_search, because this method has no AppContext to start a job with. If the search is
  // already open, only focus and selection are renewed.
  if (!search.open && !search.query.empty()) search.search_kept = true;
  search.open = true;
  search.focus_requested = true;
  search.select_query = true;
}

void ViewerScreen::step_match(bool forward) {
  const std::size_t n = search.hits.size();
  if (n == 0) return;
  // Wraps at both ends: with 5 hits, forward from 4 gives 0 and back from 0 gives 4. Adding n
  // before subtracting keeps the unsigned value from wrapping.
  search.current = forward ? (search.current + 1) % n : (search.current + n - 1) % n;
  go_to_match();
}

// The old hits go at once, so stepping does nothing until the new result is in. A search still
// held is replaced.
void ViewerScreen::start_search(AppContext& app) {
  if (!document) return;
  search.hits.clear();
  search.job = start_kind<JobKind::pdf_search_job>(app.job_runtime, PdfSearchJobRequest{app.job_env(), *document, search.query});
}

// The page is fixed when the copy starts; scrolling on does not change what is copied.
void ViewerScreen::start_copy(AppContext& app) {
  if (!document) return;
  copy_job = start_kind<JobKind::copy_page_text_job>(app.job_runtime,
                                                     CopyPageTextJobRequest{app.job_env(), *document, current_page});
}

void ViewerScreen::poll_search(AppContext& app) {
  if (search.search_kept) {
    search.search_kept = false;
    if (search.open && !search.job) start_search(app);
  }
  if (!search.job) return;
  search.job->poll();
  if (!search.job->finished) return;
  JobOutcome<std::vector<PageMatches>> outcome =
      search.job->outcome ? std::move(*search.job->outcome) : std::unexpected(JobError::unavailable({}));
  // The outcome has been moved out by now, and dropping the job here ends the search on the error
  // path too.
  search.job.reset();
  if (!outcome) {
    // The spinner ends and the notice says why.
    app.notices.job_error_toast(outcome.error());
    return;
  }
  search.hits = std::move(*outcome);
  // Set before go_to_match, which reads it to jump to the first hit; with no hits that call does
  // nothing.
  search.current = 0;
  search.hits_of = SearchState::HitsOf::query;
  go_to_match();
}

void ViewerScreen::poll_copy(AppContext& app) {
  if (!copy_job) return;
  copy_job->poll();
  if (!copy_job->finished) return;
  JobOutcome<std::string> outcome = copy_job->outcome ? std::move(*copy_job->outcome) : std::unexpected(JobError::unavailable({}));
  copy_job.reset();
  if (!outcome) {
    app.notices.job_error_toast(outcome.error());
  } else if (trim(*outcome).empty()) {
    app.notices.toast(ToastKind::info, "viewer.no_text");
  } else {
    ImGui::SetClipboardText(outcome->c_str());
    app.notices.toast(ToastKind::success, "viewer.text_copied");
  }
}

void ViewerScreen::apply_keys(const ViewerKeys& keys) {
  if (keys.next_page) go_to_page(current_page + 1);
  // The test for page 0 is needed because subtracting from an unsigned 0 would wrap and jump to
  // the last page. Going past the end needs no test, as go_to_page limits it.
  if (keys.prev_page) go_to_page(current_page > 0 ? current_page - 1 : 0);
  if (keys.zoom_in) zoom_by(true);
  if (keys.zoom_out) zoom_by(false);
  if (keys.open_search) open_search();
  // If both keys arrive in one frame, opening wins and the search is not closed again at once.
  if (keys.close_search && !keys.open_search && search.open) search.close();
}

}  // namespace velmar
