// The bar across the top of the window while the PDF rendering library is absent: the
// prompt with its download button, the install's progress and its outcome notice.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "app/jobs/job.hpp"
#include "core/config/paths.hpp"
#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/job_env.hpp"

namespace velmar {

struct AppContext;

// The install work: the path of the installed library.
using PdfInstallWork = std::function<Result<std::filesystem::path>(JobEnv, JobContext)>;

class PdfComponentBar {
 public:
  PdfComponentBar();

  // Not dismissed, and the library is absent or an install job is held.
  bool needed(const AppPaths& paths) const;
  // The bar's content: polls a held install (progress while it runs; the outcome as a
  // notice once), then the prompt row. The download button starts `work` when it is set.
  void show(AppContext& app);

  std::optional<Job<std::filesystem::path>> install_job;
  bool prompt_dismissed = false;
  // The work the download button starts (the library's download and install; tests put
  // a stand-in here).
  PdfInstallWork work;
};

}  // namespace velmar
