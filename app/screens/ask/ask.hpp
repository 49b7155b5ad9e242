// Ask the document: one document read once in a background job, then questions, each
// answered by its own job from the document and that question alone. The state and
// its rules are here; the drawing is in ask_ui.cpp.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/jobs/job.hpp"
#include "app/kit/files.hpp"
#include "app/screens/screen.hpp"

namespace velmar {

inline constexpr std::array<FileKind, 3> kAskFileKinds = {FileKind::pdf, FileKind::office, FileKind::text};

// One question and its answer.
struct ChatTurn {
  Job<std::string> job;
  std::string question;  // as typed, not trimmed
};

class AskScreen : public Screen {
 public:
  void ui(AppContext& app) override;
  // Keeps the first path of an accepted kind and starts reading it at once; nothing
  // changes when none is left.
  void accept_files(std::vector<std::filesystem::path> files, AppContext& app) override;

  // Reads the first chosen file: recent list, turns cancelled and cleared, a new reading
  // job in place of the last one (cancelled).
  void start_reading(AppContext& app);
  // "Choose another file": the reading cancelled and the choice emptied; the turns stay
  // until the next reading.
  void choose_other_file();
  // The document's text once read, else null (polls the reading).
  const std::shared_ptr<const std::string>* document();
  // The last answer is still being computed.
  bool busy() const;
  // A send request: the whole question is taken out of the field and asked, unless
  // an answer runs, no document is read or the question is blank. True when it asked.
  bool send(AppContext& app);

  std::optional<Job<std::shared_ptr<const std::string>>> document_job;
  std::vector<std::filesystem::path> files;
  std::vector<ChatTurn> turns;
  std::string question;

 private:
  void drop_turns();
  void choose_step(AppContext& app);
  void chat_step(AppContext& app);
  void answer_card(AppContext& app, ChatTurn& turn);
};

}  // namespace velmar
