// Frames of text in the headless harness (layout and draw lists; no GPU): 40 wrapped
// paragraphs of Latin and Cyrillic text drawn by the toolkit directly against the same
// through reading_text, the same text in a read-only wrapped field, the same amount of
// Arabic and Hebrew through reading_text, and 40 paragraphs of Hindi, Arabic and Thai
// (shaped, Thai broken between words) against the Latin ones. Reports frame medians.
// Then 2,000 keys typed at the end of a 15,500-character Hindi text in an edited wrapped
// field against the same with Latin text, each in a child process of its own: resident
// memory grown over the keys, median and slowest frame. Run: reading_text_bench; the keys'
// instructions alone: valgrind --tool=callgrind --collect-atstart=no reading_text_bench;
// reading_text_bench --typing-sizes: the typing figures at 5,000 to 60,000 characters.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <imgui.h>
#include <valgrind/callgrind.h>

#include "app/widgets/reading_text.hpp"
#include "core/util/utf8.hpp"
#include "app/widgets/wrapped_text.hpp"
#include "tests/support/gui/harness.hpp"

using namespace velmar;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::string> paragraphs(const std::string& sentence) {
  std::vector<std::string> out;
  for (int i = 0; i < 40; ++i) {
    std::string p;
    for (int j = 0; j < 6; ++j) p += sentence + " ";
    out.push_back(p + std::to_string(i));
  }
  return out;
}

double median_ms(velmar::test::GuiHarness& gui, const std::function<void()>& draw) {
  const auto body = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 800));
    ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw();
    ImGui::End();
  };
  for (int i = 0; i < 20; ++i) gui.frame(body);  // warm up, fonts baked
  std::vector<double> ms;
  for (int i = 0; i < 300; ++i) {
    const auto start = Clock::now();
    gui.frame(body);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Resident memory in KiB.
long resident_kib() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Typing {
  double grown_mib = 0;
  double median_ms = 0;
  double slowest_ms = 0;
  double kept_mib = 0;  // grown in what the shaped-text caches hold
  double heap_mib = 0;  // grown in allocated bytes (in the heap and in blocks mapped apart)
};

std::size_t allocated_bytes() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// 2,000 keys typed at the end of `text` (`chars` characters of sentences) in an edited
// wrapped field, one key a frame, the letters of `keys` in turn, after one round of them.
Typing type_at_end(const std::string& sentence, const std::string& keys, std::size_t chars) {
  velmar::test::GuiHarness gui;
  std::string text;
  for (int i = 1; char_count(text) < chars; ++i) text += sentence + (i % 8 == 0 ? "\n" : " ");
  int frame = 0;
  const auto body = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 800));
    ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    if (frame++ == 0) ImGui::SetKeyboardFocusHere();
    wrapped_text_field("##typing", text, ImVec2(-1, -1), TextDirection::ltr);
    ImGui::End();
  };
  for (int i = 0; i < 20; ++i) gui.frame(body);
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = true;
  gui.press_key(ImGuiKey_End, body);
  io.KeyCtrl = false;
  for (int i = 0; i < 20; ++i) gui.frame(body);
  std::vector<std::string> letters;
  for (std::size_t pos = 0; pos < keys.size();) {
    const std::size_t start = pos;
    next_char(keys, pos);
    letters.push_back(keys.substr(start, pos - start));
  }
  // One round of the keys first, so that their glyphs are in the atlas.
  for (const std::string& letter : letters) {
    io.AddInputCharactersUTF8(letter.c_str());
    gui.frame(body);
  }
  for (int i = 0; i < 40; ++i) gui.frame(body);
  const long before = resident_kib();
  const std::size_t heap_before = allocated_bytes();
  const std::size_t kept_before = shaped_text_bytes();
  std::vector<double> ms;
  // Under valgrind --tool=callgrind --collect-atstart=no only the keys' frames are counted.
  CALLGRIND_TOGGLE_COLLECT;
  for (int i = 0; i < 2000; ++i) {
    io.AddInputCharactersUTF8(letters[static_cast<std::size_t>(i) % letters.size()].c_str());
    const auto start = Clock::now();
    gui.frame(body);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  CALLGRIND_TOGGLE_COLLECT;
  Typing out;
  out.grown_mib = static_cast<double>(resident_kib() - before) / 1024.0;
  out.heap_mib = (static_cast<double>(allocated_bytes()) - static_cast<double>(heap_before)) / 1048576.0;
  out.kept_mib = (static_cast<double>(shaped_text_bytes()) - static_cast<double>(kept_before)) / 1048576.0;
  std::sort(ms.begin(), ms.end());
  out.median_ms = ms[ms.size() / 2];
  out.slowest_ms = ms.back();
  return out;
}

// type_at_end in a child process, so each script starts from the same memory.
Typing typed_in_child(const std::string& sentence, const std::string& keys, std::size_t chars) {
  int fds[2];
  Typing out;
  if (pipe(fds) != 0) return out;
  const pid_t child = fork();
  if (child == 0) {
    const Typing t = type_at_end(sentence, keys, chars);
    (void)!write(fds[1], &t, sizeof t);
    _exit(0);
  }
  close(fds[1]);
  if (read(fds[0], &out, sizeof out) != static_cast<ssize_t>(sizeof out)) out = {};
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return out;
}

void typing(std::size_t chars) {
  const Typing latin = typed_in_child("The quick brown fox jumps over the lazy dog again.", "the lazy dog ", chars);
  const Typing hindi = typed_in_child("हिन्दी किताब क्षत्रिय विद्यालय में पढ़ते हैं।", "किताब पुस्तक ", chars);
  std::printf("2,000 keys at the end of %zu characters: Latin grew %.2f MiB resident, %.2f MiB allocated, frame %.3f ms (slowest %.2f)\n",
              chars, latin.grown_mib, latin.heap_mib, latin.median_ms, latin.slowest_ms);
  std::printf("  Hindi grew %.2f MiB resident, %.2f MiB allocated (%.2f MiB of it kept shaped), frame %.3f ms (slowest %.2f): %.2f x and %.2f x the Latin\n",
              hindi.grown_mib, hindi.heap_mib, hindi.kept_mib, hindi.median_ms, hindi.slowest_ms, latin.grown_mib > 0 ? hindi.grown_mib / latin.grown_mib : 0.0,
              hindi.median_ms / latin.median_ms);
}

}  // namespace

int main(int argc, char** argv) {
  // --typing-sizes: the typing figures for texts of other lengths too, then nothing else.
  if (argc > 1 && std::string(argv[1]) == "--typing-sizes") {
    for (const std::size_t chars : {5000, 10000, 15500, 20000, 30000, 60000}) typing(chars);
    return 0;
  }
  typing(15500);
  velmar::test::GuiHarness gui;
  const std::vector<std::string> ltr = paragraphs("The quick brown fox jumps over the lazy dog; Съешь же ещё этих мягких булок.");
  const std::vector<std::string> rtl = paragraphs("انواع الخطوط العربية (2024) שלום עולם, מה שלום כולם?");
  // Hindi, Arabic and Thai paragraphs in turn.
  const std::vector<std::string> hindi = paragraphs("हिन्दी किताब क्षत्रिय विद्यालय में पढ़ते हैं।");
  const std::vector<std::string> arabic = paragraphs("انواع الخطوط العربية مرحبا بالعالم، كيف حالك اليوم؟");
  const std::vector<std::string> thai = paragraphs("ภาษาไทยเป็นภาษาที่มีระดับเสียงของคำแน่นอน");
  std::vector<std::string> shaped;
  for (std::size_t i = 0; i < ltr.size(); ++i) shaped.push_back((i % 3 == 0 ? hindi : i % 3 == 1 ? arabic : thai)[i]);
  std::string joined;
  for (const std::string& p : ltr) joined += p + "\n";
  const double toolkit = median_ms(gui, [&] {
    for (const std::string& p : ltr) {
      ImGui::PushTextWrapPos(0.0f);
      ImGui::TextUnformatted(p.data(), p.data() + p.size());
      ImGui::PopTextWrapPos();
    }
  });
  const double reading = median_ms(gui, [&] {
    for (const std::string& p : ltr) reading_text(p, TextDirection::ltr);
  });
  const double field = median_ms(gui, [&] {
    std::string shown = joined;
    wrapped_text_field("##bench", shown, ImVec2(-1, -1), TextDirection::ltr, ImGuiInputTextFlags_ReadOnly);
  });
  const double right_to_left = median_ms(gui, [&] {
    for (const std::string& p : rtl) reading_text(p, TextDirection::ltr);
  });
  const double complex = median_ms(gui, [&] {
    for (const std::string& p : shaped) reading_text(p, TextDirection::ltr);
  });
  std::printf("Latin and Cyrillic, 40 paragraphs: toolkit %.3f ms, reading_text %.3f ms, wrapped field %.3f ms\n",
              toolkit, reading, field);
  std::printf("Arabic and Hebrew, 40 paragraphs through reading_text: %.3f ms\n", right_to_left);
  std::printf("Hindi, Arabic and Thai, 40 paragraphs through reading_text: %.3f ms, %.2f x the Latin ones\n", complex,
              complex / reading);
}
