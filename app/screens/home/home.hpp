// The launcher page: greeting, open-file and text-translation cards, quick actions and
// the recent files.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "app/jobs/job.hpp"
#include "app/screens/home/home_rules.hpp"
#include "app/screens/screen.hpp"
#include "app/widgets/file_picker.hpp"
#include "app/widgets/toast.hpp"

namespace velmar {

using RecentFacts = std::vector<std::pair<std::filesystem::path, std::optional<FileFacts>>>;

// Whether the facts of the recent files are read again: the list changed, or a second
// has passed since the last reading started and none runs.
bool facts_due(const std::vector<std::filesystem::path>& recent, const std::vector<std::filesystem::path>& read_for,
               std::optional<Instant> read_at, bool reading, Instant now);

class HomeScreen : public Screen {
 public:
  void ui(AppContext& app) override;

  // The facts known for a path: none while never read; a held none when unreadable.
  std::optional<std::optional<FileFacts>> facts_of(const std::filesystem::path& path) const;
  // Takes a finished reading and starts the next one when due (never waits).
  void refresh_facts(AppContext& app);

 private:
  void content(AppContext& app, float width);
  void task_row(AppContext& app, float width);
  void recent_section(AppContext& app, float column_width);

  // File facts are read on a job thread, so a slow or dead mount never stalls a frame.
  std::map<std::filesystem::path, std::optional<FileFacts>> facts_;
  std::optional<Job<RecentFacts>> facts_job_;
  std::vector<std::filesystem::path> facts_for_;
  std::optional<Instant> facts_at_;
  std::optional<DialogJob> dialog_;
};

}  // namespace velmar
