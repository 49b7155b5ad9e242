// The PDF viewer: one open document with its render thread and texture caches, the page
// view and thumbnails, the toolbar with search, the action bar and the page translation
// panel; the empty state with the recent PDFs while no document is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "app/jobs/catalogue.hpp"
#include "app/jobs/job.hpp"
#include "app/screens/screen.hpp"
#include "app/viewer/actions.hpp"
#include "app/viewer/layout.hpp"
#include "app/viewer/render_worker.hpp"
#include "app/viewer/texture_cache.hpp"
#include "app/viewer/translate_panel.hpp"
#include "app/widgets/file_picker.hpp"

namespace velmar {

inline constexpr float kThumbnailPanelWidth = 168.0f;
// Texture bytes uploaded in one frame at most; a larger rendering arrives over several.
inline constexpr std::uint64_t kUploadBytesPerFrame = 4ull << 20;
inline constexpr std::size_t kRecentPdfLimit = 6;

struct SearchState {
  std::optional<Job<std::vector<PageMatches>>> job;
  std::string query;
  std::vector<PageMatches> hits;  // one entry per page with matches, ascending
  std::size_t current = 0;        // index into hits
  bool open = false;
  bool focus_requested = false;
  bool select_query = false;  // the query is selected once the field has the focus
  // Whose results the hits are: the status shows for the query in the field; for an
  // earlier one, "no matches" once the field is left.
  enum class HitsOf : std::uint8_t { no_search, query, earlier_query };
  HitsOf hits_of = HitsOf::no_search;
  bool search_kept = false;  // opened again with a kept query: it is searched for at once

  // Whether the count or "no matches" shows (no search running).
  bool shows_status(bool field_focused) const {
    return !query.empty() && (hits_of == HitsOf::query || (hits_of == HitsOf::earlier_query && !field_focused));
  }
  // Hides the bar, drops a running search and the results; the query stays.
  void close();
};

// The viewer's keys of one frame.
struct ViewerKeys {
  bool next_page = false;
  bool prev_page = false;
  bool zoom_in = false;
  bool zoom_out = false;
  bool open_search = false;
  bool close_search = false;
};

// From the toolkit's input of this frame; the arrows count only while no widget holds the
// keyboard focus.
ViewerKeys read_viewer_keys(bool focused);

// At most six entries of the recent list whose kind is PDF, newest first.
std::vector<std::filesystem::path> recent_pdfs(const std::vector<std::filesystem::path>& recent);

// The page field's text trimmed, as an unsigned decimal with an optional leading "+";
// none for anything else, a lone sign or a value beyond 64 bits.
std::optional<std::uint64_t> parse_page_field(std::string_view text);

// One zoom step in or out from `zoom`, within the zoom range.
float zoom_step(float zoom, bool in);

// "125%" for 1.254.
std::string zoom_percent(float zoom);

// The width of the page translation panel: W × 0.4 within [300, max(W × 0.7, 300)],
// or `wanted` within the same range once the user dragged its edge.
float side_panel_width(float available, std::optional<float> wanted);

class ViewerScreen : public Screen {
 public:
  ViewerScreen();
  ViewerScreen(const ViewerScreen&) = delete;
  ViewerScreen& operator=(const ViewerScreen&) = delete;

  void ui(AppContext& app) override;
  // Opens the first PDF among the files; other kinds are ignored.
  void accept_files(std::vector<std::filesystem::path> files, AppContext& app) override;

  // Opens `path` in the background; it replaces the shown document once it has opened,
  // and only then enters the recent files.
  void open(const std::filesystem::path& path, AppContext& app);

  // Steps of the frame, in frame order.
  void poll_opening(AppContext& app);
  void take_render_replies(AppContext& app);
  void poll_search(AppContext& app);
  void poll_copy(AppContext& app);
  void apply_keys(const ViewerKeys& keys);

  // Actions shared by the keys, the toolbar and the panels.
  std::size_t page_count() const { return document ? document->page_count : 0; }
  void go_to_page(std::uint64_t page);
  void zoom_by(bool in);
  void set_zoom(float value);
  void rotate();
  void toggle_fit_width();
  void open_search();
  void step_match(bool forward);
  // The current match's page, scrolled so that the match is in view.
  void go_to_match();
  void start_search(AppContext& app);
  void start_copy(AppContext& app);

  // The cache upkeep and requests of one view for the visible pages [first, end).
  void request_visible_pages(AppContext& app, RenderKind kind, std::size_t first, std::size_t end, float scale);

  // Whether renderings are still being uploaded.
  bool uploading() const { return !uploads_.empty(); }
  // Where renderings go once uploaded or dropped, for the render thread to draw into again.
  const std::shared_ptr<RenderBuffers>& render_buffers() const { return render_buffers_; }

  TextureCache& cache(RenderKind kind) { return kind == RenderKind::Page ? page_textures : thumb_textures; }

  std::optional<std::size_t> scroll_target;
  // The page whose thumbnail the strip scrolls into view next, and the strip's scroll as
  // last drawn.
  std::optional<std::size_t> thumbnail_target;
  float thumbnail_scroll = 0;
  bool scroll_to_match = false;  // the scroll target shows the current match, not the page top
  std::optional<Job<std::pair<PdfDocumentInfo, PageSizes>>> info_job;
  std::optional<RenderWorker> worker;
  SearchState search;
  std::optional<Job<std::string>> copy_job;
  ActionBar actions;
  TranslatePanel translate_panel;
  std::string page_field_text;
  std::optional<std::filesystem::path> path;     // of the shown document
  std::optional<std::filesystem::path> opening;  // being opened, or failed without a document
  std::optional<PdfDocumentInfo> document;
  std::vector<PageSize> page_sizes;

 private:
  // Declared before the caches, which release through it.
  std::function<void(TextureHandle)> release_texture_;

 public:
  TextureCache page_textures;
  TextureCache thumb_textures;
  std::size_t current_page = 0;
  float zoom = 1.0f;
  bool fit_width = true;
  bool thumbnails = true;
  bool side_by_side = false;
  std::uint8_t rotation = 0;

  // Renderings that failed lately, and the last failure's text, shown in the status bar.
  RenderFailures render_failures;
  std::optional<std::string> render_error;
  // Why the shown document could not get its render thread (shown in the empty state).
  std::optional<std::string> open_error;
  std::optional<DialogJob> open_dialog;
  std::optional<float> panel_width;  // set by dragging the side panel's edge

 private:
  // A rendering on its way into a texture, row band by row band.
  struct PendingUpload {
    RenderKey key;
    Image image;
    TextureHandle texture = 0;
    std::uint32_t rows_done = 0;
  };
  std::deque<PendingUpload> uploads_;
  // The reader's place in the page view as last seen, with the zoom and view height it was
  // seen at. When they change, the place is put back for two frames, since the scroll area
  // clamps a new scroll to the previous frame's content first.
  std::optional<ViewPlace> place_;
  float placed_zoom_ = 0;
  float placed_height_ = 0;
  int placing_frames_ = 0;
  // Shared with every document's renderer; it never holds more than two of each kind.
  std::shared_ptr<RenderBuffers> render_buffers_ = std::make_shared<RenderBuffers>();

  // Uploads what the frame's byte allowance permits; finished textures enter their cache.
  void upload_some(AppContext& app);
  void drop_upload(std::deque<PendingUpload>::iterator it);
  // Everything a newly opened document starts without.
  void reset_document();
  void empty_state(AppContext& app);
  void open_pdf_dialog(AppContext& app);
  void document_frame(AppContext& app);
  void top_bar(AppContext& app, float width);
  void status_bar(AppContext& app);
  // The toolbar's row, its search field narrowed so that it ends before `limit` (x).
  void toolbar(AppContext& app, float limit);
  // The toolbar's parts that a narrow row moves into its overflow menu, in the order they go.
  enum class ToolbarPart : std::uint8_t { rotate, zoom, open };
  void zoom_group(AppContext& app, float row_top);
  void rotate_group(AppContext& app, float row_top);
  // The menu holding the first `moved` parts.
  void overflow_menu(AppContext& app, float row_top, std::size_t moved);
  float search_status_slot(AppContext& app) const;
  void search_bar(AppContext& app, float row_top, float limit, float slot);
  void page_field(AppContext& app);
  void page_view(AppContext& app);
  void thumbnail_strip(AppContext& app);
  void paint_page(RenderKind kind, std::size_t page, ImVec2 min, ImVec2 max);
};

}  // namespace velmar
