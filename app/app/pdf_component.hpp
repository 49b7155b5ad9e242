// The bar across the top of the window while the PDF rendering library is absent: the
// prompt with its download button, the install's progress and its outcome notice.
#pragma once

#include <filesystem>
#include <functional>

#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/job_env.hpp"

namespace velmar {

class App;

// The install work: the path of the installed library.
using PdfInstallWork = std::function<Result<std::filesystem::path>(JobEnv, JobContext)>;

// Not dismissed, and the library is absent or an install job is held.
bool pdf_bar_needed(const App& app);

// The bar's content: polls a held install (progress while it runs; the outcome as a
// notice once), then the prompt row. The download button starts `work` when it is set.
void pdf_component_bar(App& app, const PdfInstallWork& work);

}  // namespace velmar
