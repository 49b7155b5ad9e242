#include "app/app/window.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "app/app/app.hpp"
#include "app/platform/dialog_parent.hpp"
#include "app/platform/drag_watch.hpp"
#include "app/theme/fonts.hpp"
#include "app/widgets/focus.hpp"
#include "app/widgets/key_events.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

// Frames drawn after each wake-up: the toolkit settles hover and click state over
// the frames that follow an input.
constexpr int kSettleFrames = 3;

std::string g_glfw_error;

void on_glfw_error(int code, const char* description) {
  g_glfw_error = fmt::format("{} (GLFW error {:#x})", description != nullptr ? description : "unknown", code);
}

// Set by input callbacks (main thread) and by repaint requests (any thread).
std::atomic<bool> g_wake{false};

void wake() { g_wake.store(true); }

// Written by repaint requests so that the frame loop's wait ends even when the empty
// event was read into the event queue by another thread meanwhile; made once, kept.
int g_wake_fd = -1;
void on_cursor(GLFWwindow*, double, double) { wake(); }
void on_button(GLFWwindow*, int, int, int) { wake(); }
void on_scroll(GLFWwindow*, double, double) { wake(); }
// Keys and characters go to the toolkit through the key events, in place of its backend's
// callbacks, which would pass only the keys' state once per frame.
void on_key(GLFWwindow*, int key, int, int action, int) {
  if (action == GLFW_PRESS) note_key(key, KeyAction::press);
  if (action == GLFW_REPEAT) note_key(key, KeyAction::repeat);
  if (action == GLFW_RELEASE) note_key(key, KeyAction::release);
  wake();
}
void on_char(GLFWwindow*, unsigned int c) {
  std::string typed;
  append_utf8(typed, c);
  request_glyphs(typed);
  note_char(c);
  wake();
}
void on_focus(GLFWwindow*, int) { wake(); }
void on_enter(GLFWwindow*, int) { wake(); }
void on_size(GLFWwindow*, int, int) { wake(); }
void on_refresh(GLFWwindow*) { wake(); }

// Files dropped since the last frame; main thread only.
std::vector<std::filesystem::path> g_dropped;
void on_drop(GLFWwindow*, int count, const char** paths) {
  const std::size_t before = g_dropped.size();
  for (int i = 0; i < count; ++i)
    if (paths[i] != nullptr) g_dropped.emplace_back(paths[i]);
  note_drop_taken(g_dropped.size() > before);
  wake();
}

// The window's minimum size in points, for scaling it to pixels.
int g_min_width = 0;
int g_min_height = 0;

int to_pixels(int points, float scale) { return static_cast<int>(std::lround(static_cast<float>(points) * scale)); }

void set_scale(GLFWwindow* window, float scale, bool resize) {
  const float old = pixels_per_point();
  set_pixels_per_point(scale);
  glfwSetWindowSizeLimits(window, to_pixels(g_min_width, scale), to_pixels(g_min_height, scale), GLFW_DONT_CARE,
                          GLFW_DONT_CARE);
  if (resize) {
    int w = 0;
    int h = 0;
    glfwGetWindowSize(window, &w, &h);
    glfwSetWindowSize(window, to_pixels(w, scale / old), to_pixels(h, scale / old));
  }
}

// Moved to a monitor of another scale: new font sizes, same size in points.
void on_content_scale(GLFWwindow* window, float x, float) {
  if (x > 0 && x != pixels_per_point()) set_scale(window, x, true);
  wake();
}

// Text pasted from the clipboard may need glyphs, like typed text.
const char* (*g_backend_get_clipboard)(void*) = nullptr;
const char* get_clipboard(void* user_data) {
  const char* text = g_backend_get_clipboard != nullptr ? g_backend_get_clipboard(user_data) : nullptr;
  if (text != nullptr) request_glyphs(text);
  return text;
}

// The toolkit lays out in points: the backend's pixel sizes and pointer divided by the scale.
void to_points(ImGuiIO& io, float scale) {
  io.DisplaySize = ImVec2(io.DisplaySize.x / scale, io.DisplaySize.y / scale);
  io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * scale, io.DisplayFramebufferScale.y * scale);
  if (io.MousePos.x > -FLT_MAX / 2 && io.MousePos.y > -FLT_MAX / 2)
    io.MousePos = ImVec2(io.MousePos.x / scale, io.MousePos.y / scale);
}

class GlfwCreation final : public CreationContext {
 public:
  RepaintFn repaint_callback() override {
    return [] {
      g_wake.store(true);
      if (g_wake_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(g_wake_fd, &one, sizeof one);
      }
      glfwPostEmptyEvent();
    };
  }

  ImTextureID upload_texture(const Image& image) override {
    if (image.pixels.empty()) return nullptr;
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id));
  }

  TextureBackend page_textures() override {
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    TextureBackend backend;
    backend.max_side = max_side > 0 ? static_cast<std::uint32_t>(max_side) : 2048;
    backend.create = [](std::uint32_t width, std::uint32_t height) -> TextureHandle {
      GLuint id = 0;
      glGenTextures(1, &id);
      glBindTexture(GL_TEXTURE_2D, id);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, nullptr);
      if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &id);
        return 0;
      }
      return id;
    };
    // RGB rows into an RGBA texture: GL makes them opaque.
    backend.upload_rows = [](TextureHandle handle, const Image& image, std::uint32_t first_row, std::uint32_t rows) {
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(handle));
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(first_row), static_cast<GLsizei>(image.width),
                      static_cast<GLsizei>(rows), GL_RGB, GL_UNSIGNED_BYTE,
                      image.pixels.data() + std::size_t{first_row} * image.width * 3);
    };
    backend.release = [](TextureHandle handle) {
      const auto id = static_cast<GLuint>(handle);
      if (id != 0) glDeleteTextures(1, &id);
    };
    return backend;
  }
};

// The font atlas as a one-channel texture sampled as white with the coverage for alpha:
// a quarter of the RGBA texture the toolkit's renderer makes, and no RGBA copy of the
// atlas pixels on the way.
GLuint g_font_texture = 0;

// Uploads the atlas when it holds pixels not uploaded yet (after each build), then frees them.
void upload_font_atlas() {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  if (atlas.TexPixelsAlpha8 == nullptr) return;
  if (g_font_texture == 0) glGenTextures(1, &g_font_texture);
  glBindTexture(GL_TEXTURE_2D, g_font_texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  constexpr GLint kCoverageAsAlpha[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, kCoverageAsAlpha);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, atlas.TexWidth, atlas.TexHeight, 0, GL_RED, GL_UNSIGNED_BYTE,
               atlas.TexPixelsAlpha8);
  atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(g_font_texture)));
  atlas.ClearTexData();
}

// The renderer's shaders and buffers. Its own font texture (RGBA) is made from a one-pixel
// stand-in atlas and deleted at once; the fonts go up through upload_font_atlas.
void create_renderer_objects() {
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas* fonts = io.Fonts;
  ImFontAtlas stand_in;
  unsigned int white = 0xFFFFFFFFu;
  stand_in.TexPixelsRGBA32 = &white;
  stand_in.TexWidth = 1;
  stand_in.TexHeight = 1;
  io.Fonts = &stand_in;
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  stand_in.TexPixelsRGBA32 = nullptr;  // not the stand-in's to free
  io.Fonts = fonts;
}

void draw_frame(GLFWwindow* window, App& app) {
  rebuild_fonts_if_needed();
  upload_font_atlas();
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  to_points(ImGui::GetIO(), pixels_per_point());
  keyboard_before_frame();
  ImGui::NewFrame();
  app.update();
  ImGui::Render();
  int w = 0;
  int h = 0;
  glfwGetFramebufferSize(window, &w, &h);
  glViewport(0, 0, w, h);
  // The panels' fill: the central panel draws no background of its own over it.
  const ImVec4 fill = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(fill.x, fill.y, fill.z, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window);
}

void install_wake_callbacks(GLFWwindow* window) {
  glfwSetCursorPosCallback(window, on_cursor);
  glfwSetMouseButtonCallback(window, on_button);
  glfwSetScrollCallback(window, on_scroll);
  glfwSetKeyCallback(window, on_key);
  glfwSetCharCallback(window, on_char);
  glfwSetWindowFocusCallback(window, on_focus);
  glfwSetCursorEnterCallback(window, on_enter);
  glfwSetFramebufferSizeCallback(window, on_size);
  glfwSetWindowRefreshCallback(window, on_refresh);
  glfwSetDropCallback(window, on_drop);
}

void set_icon(GLFWwindow* window, const std::function<Image()>& make) {
  if (!make) return;
  const Image image = make();  // GLFW keeps its own copy
  if (image.pixels.empty()) return;
  GLFWimage icon{static_cast<int>(image.width), static_cast<int>(image.height),
                 const_cast<unsigned char*>(image.pixels.data())};
  glfwSetWindowIcon(window, 1, &icon);
}

void run_loop(GLFWwindow* window, App& app, const WindowOptions& options) {
  using Clock = std::chrono::steady_clock;
  int settle = kSettleFrames;  // the first frames
  bool shown = false;
  std::optional<Instant> deadline;
  DragWatch drags(window);
  if (g_wake_fd < 0) g_wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  while (!glfwWindowShouldClose(window)) {
    const bool was_dragging = drags.dragging();
    if (settle > 0) {
      glfwPollEvents();
      drags.observe();
    } else if (deadline) {
      const double wait = std::chrono::duration<double>(*deadline - Clock::now()).count();
      drags.wait(std::max(wait, 0.0), g_wake_fd);
    } else {
      drags.wait(std::nullopt, g_wake_fd);
    }
    const bool due = deadline && Clock::now() >= *deadline;
    if (g_wake.exchange(false) || due || drags.dragging() != was_dragging) settle = kSettleFrames;
    if (settle == 0) continue;
    --settle;
    app.dropped_files = std::exchange(g_dropped, {});
    app.files_dragged_over = drags.dragging();
    const auto frame_start = Clock::now();
    draw_frame(window, app);
    if (options.on_frame) options.on_frame(Clock::now() - frame_start);
    if (!shown) {
      // What the first frame does not need waits until it is on the screen.
      shown = true;
      set_icon(window, options.icon);
      app.first_frame_shown();
    }
    deadline = app.frame.take_repaint_deadline();
    // The next frame shows the new glyphs, or the key events left for it.
    if (fonts_outdated() || key_events_pending()) settle = std::max(settle, 1);
  }
}

}  // namespace

Image decode_png_rgba(std::string_view bytes) {
  auto decoded = decode_image_as({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, ImageFormat::Png);
  if (!decoded) return {};
  return to_rgba(*decoded);
}

namespace {

// Runs the work on a second thread until joined, or on the calling thread at once when
// no thread can be started.
class SecondThread {
 public:
  explicit SecondThread(std::function<void()> work) : work_(std::move(work)) {
    try {
      thread_ = std::thread([this] { work_(); });
    } catch (const std::system_error&) {
      work_();
    }
  }
  SecondThread(const SecondThread&) = delete;
  SecondThread& operator=(const SecondThread&) = delete;
  ~SecondThread() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::function<void()> work_;
  std::thread thread_;
};

std::expected<void, std::string> init_error() { return std::unexpected("cannot initialise the window system: " + g_glfw_error); }

// After glfwInit.
std::expected<void, std::string> open_and_run(const WindowOptions& options, const AppCreator& create_app) {
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
  float scale = options.content_scale;
  if (scale <= 0) {
    scale = 1;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor(); monitor != nullptr) glfwGetMonitorContentScale(monitor, &scale, nullptr);
    if (!(scale > 0)) scale = 1;
  }
  // The fonts are built on a second thread while the window opens; on the window's
  // thread when none can be started.
  set_pixels_per_point(scale);
  auto atlas = std::make_unique<ImFontAtlas>();
  SecondThread fonts([&atlas] { build_fonts(*atlas); });
  GLFWwindow* window = glfwCreateWindow(to_pixels(options.width, scale), to_pixels(options.height, scale),
                                        options.title.c_str(), nullptr, nullptr);
  fonts.join();
  if (window == nullptr) {
    std::string error = "cannot create the window: " + g_glfw_error;
    glfwTerminate();
    return std::unexpected(std::move(error));
  }
  g_min_width = options.min_width;
  g_min_height = options.min_height;
  set_scale(window, scale, false);
  if (options.content_scale <= 0) {
    // The window may have opened on a monitor other than the primary one.
    float window_scale = 0;
    glfwGetWindowContentScale(window, &window_scale, nullptr);
    on_content_scale(window, window_scale, window_scale);
    glfwSetWindowContentScaleCallback(window, on_content_scale);
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  install_wake_callbacks(window);
  attach_dialogs_to(window);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext(atlas.get());
  set_default_font();
  ImGui::GetIO().IniFilename = nullptr;  // no saved layout
  ImGui::GetIO().LogFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  glfwSetKeyCallback(window, on_key);
  glfwSetCharCallback(window, on_char);
  ImGui_ImplOpenGL3_Init("#version 150");
  create_renderer_objects();
  g_backend_get_clipboard = ImGui::GetIO().GetClipboardTextFn;
  ImGui::GetIO().GetClipboardTextFn = get_clipboard;

  std::expected<void, std::string> result;
  {
    GlfwCreation creation;
    auto app = create_app(creation);
    if (app) {
      run_loop(window, **app, options);
    } else {
      result = std::unexpected(app.error());
    }
  }
  if (g_font_texture != 0) glDeleteTextures(1, &g_font_texture);
  g_font_texture = 0;
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  attach_dialogs_to(nullptr);
  glfwDestroyWindow(window);
  glfwTerminate();
  return result;
}

}  // namespace

std::expected<void, std::string> run_native(const WindowOptions& options, const AppCreator& create_app) {
  glfwSetErrorCallback(on_glfw_error);
  if (!glfwInit()) return init_error();
  return open_and_run(options, create_app);
}

std::expected<void, std::string> run_native(const std::function<WindowOptions()>& make_options, const AppCreator& create_app) {
  glfwSetErrorCallback(on_glfw_error);
  WindowOptions options;
  SecondThread making([&] { options = make_options(); });
  const bool initialised = glfwInit();
  making.join();
  if (!initialised) return init_error();
  return open_and_run(options, create_app);
}

}  // namespace velmar
