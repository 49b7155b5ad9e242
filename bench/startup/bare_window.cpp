// The toolkit alone, drawing a frame like the program's first: a GLFW window with an
// OpenGL 3.3 context and Dear ImGui, Noto Sans and Noto Sans SemiBold baked at the
// program's sizes over its Latin and Cyrillic ranges, the program's clear colour, a rail in
// the rail's fill, and a panel full of text in both scripts with a few buttons; then waiting
// for events until it is closed. The start-up benchmark's peer.
#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <string>

namespace {

constexpr float kRailWidth = 88.0f;

ImVec4 colour(unsigned rgb) {
  return ImVec4(((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f, 1.0f);
}

struct Fonts {
  ImFont* body = nullptr;
  ImFont* small = nullptr;
  ImFont* large = nullptr;
  ImFont* strong = nullptr;
  ImFont* heading = nullptr;
};

// The program's text ranges and sizes: proportional 12.5, 14.5, 15; strong 12.5, 15, 16, 22.
Fonts bake_fonts() {
  static const ImWchar ranges[] = {0x0020, 0x024F, 0x02BB, 0x02BC, 0x0400, 0x052F, 0x2000, 0x206F,
                                   0x20A0, 0x20BF, 0x2116, 0x2116, 0};
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const std::string regular = std::string(VELMAR_NOTO_DIR) + "/NotoSans-Regular.ttf";
  const std::string semibold = std::string(VELMAR_NOTO_DIR) + "/NotoSans-SemiBold.ttf";
  auto add = [&](const std::string& file, float size) {
    ImFont* f = atlas->AddFontFromFileTTF(file.c_str(), size, nullptr, ranges);
    return f != nullptr ? f : atlas->AddFontDefault();
  };
  Fonts fonts;
  fonts.small = add(regular, 12.5f);
  fonts.body = add(regular, 14.5f);
  fonts.large = add(regular, 15.0f);
  add(semibold, 12.5f);
  fonts.strong = add(semibold, 15.0f);
  add(semibold, 16.0f);
  fonts.heading = add(semibold, 22.0f);
  ImGui::GetIO().FontDefault = fonts.body;
  return fonts;
}

void frame(const Fonts& fonts, float width, float height) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(kRailWidth, height));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(0xECEFF4));
  ImGui::Begin("rail", nullptr, ImGuiWindowFlags_NoDecoration);
  ImGui::PopStyleColor();
  for (const char* label : {"Home", "Tools", "Translate", "Document", "Assistant", "Settings"}) ImGui::TextUnformatted(label);
  ImGui::End();

  ImGui::SetNextWindowPos(ImVec2(kRailWidth, 0));
  ImGui::SetNextWindowSize(ImVec2(width - kRailWidth, height));
  ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration);
  ImGui::PushFont(fonts.heading);
  ImGui::TextUnformatted("What would you like to do? \xd0\xa7\xd1\x82\xd0\xbe \xd0\xb2\xd1\x8b \xd1\x85\xd0\xbe\xd1\x82\xd0\xb8\xd1\x82\xd0\xb5?");
  ImGui::PopFont();
  const char* lines[] = {
      "Translate text and documents, recognise scans, convert and edit PDF files.",
      "\xd0\x9f\xd0\xb5\xd1\x80\xd0\xb5\xd0\xb2\xd0\xbe\xd0\xb4 \xd1\x82\xd0\xb5\xd0\xba\xd1\x81\xd1\x82\xd0\xb0 \xd0\xb8 "
      "\xd0\xb4\xd0\xbe\xd0\xba\xd1\x83\xd0\xbc\xd0\xb5\xd0\xbd\xd1\x82\xd0\xbe\xd0\xb2, \xd1\x80\xd0\xb0\xd1\x81\xd0\xbf"
      "\xd0\xbe\xd0\xb7\xd0\xbd\xd0\xb0\xd0\xb2\xd0\xb0\xd0\xbd\xd0\xb8\xd0\xb5 \xd1\x81\xd0\xba\xd0\xb0\xd0\xbd\xd0\xbe\xd0\xb2.",
      "Matn va hujjatlarni tarjima qiling, skanlarni taniy oling, PDF fayllarni o\xca\xbbzgartiring.",
  };
  ImFont* faces[] = {fonts.body, fonts.small, fonts.large, fonts.strong};
  for (int row = 0; ImGui::GetCursorPosY() < height - 80.0f; ++row) {
    ImGui::PushFont(faces[row % 4]);
    ImGui::TextUnformatted(lines[row % 3]);
    ImGui::PopFont();
    if (row % 6 == 5) {
      ImGui::Button("Open file");
      ImGui::SameLine();
      ImGui::Button("\xd0\x9e\xd1\x82\xd0\xba\xd1\x80\xd1\x8b\xd1\x82\xd1\x8c \xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb");
      ImGui::SameLine();
      ImGui::Button("Show in folder");
    }
  }
  ImGui::End();
}

}  // namespace

int main() {
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(1240, 820, "bare window", nullptr, nullptr);
  if (window == nullptr) return 1;
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::StyleColorsLight();
  ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = colour(0xF5F6F8);
  const Fonts fonts = bake_fonts();
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 150");
  const ImVec4 clear = colour(0xF5F6F8);
  while (!glfwWindowShouldClose(window)) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    frame(fonts, ImGui::GetIO().DisplaySize.x, ImGui::GetIO().DisplaySize.y);
    ImGui::Render();
    int w = 0;
    int h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(clear.x, clear.y, clear.z, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    glfwWaitEvents();
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
