// The native window: GLFW with an OpenGL 3 context, the toolkit's backends and an
// event-driven frame loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/jobs/runtime.hpp"
#include "app/viewer/textures.hpp"
#include "core/image/image.hpp"

namespace velmar {

class App;

struct WindowOptions {
  std::string title;
  std::string app_id;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  // Makes the RGBA icon once the first frame is shown; unset or an empty image: no icon.
  std::function<Image()> icon;
  // Pixels per point; 0: the monitor's content scale, followed when it changes. Sizes
  // above are in points.
  float content_scale = 0;
  // Measurements: called after each drawn frame with the time it took.
  std::function<void(std::chrono::nanoseconds)> on_frame;
};

// What the application creator gets while the window is being created.
class CreationContext {
 public:
  virtual ~CreationContext() = default;
  // Asks for a new frame as soon as possible; safe from any thread.
  virtual RepaintFn repaint_callback() = 0;
  // Uploads an RGBA image as a texture of the renderer (nullptr for an empty image).
  virtual ImTextureID upload_texture(const Image& image) = 0;
  // The textures of rendered pages, used during frames; none by default.
  virtual TextureBackend page_textures() { return {}; }
};

using AppCreator = std::function<std::expected<std::unique_ptr<App>, std::string>(CreationContext&)>;

// Opens the window, creates the App and runs frames until the window is closed.
// A frame is drawn only after input, a repaint request or a timed repaint.
// The error is the diagnostic text of a window or creation failure.
std::expected<void, std::string> run_native(const WindowOptions& options, const AppCreator& create_app);
// The same with the options made on a second thread while the window system starts.
std::expected<void, std::string> run_native(const std::function<WindowOptions()>& make_options, const AppCreator& create_app);

// PNG bytes decoded to RGBA; an empty image when they do not decode.
Image decode_png_rgba(std::string_view bytes);

}  // namespace velmar
