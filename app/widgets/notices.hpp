// The notices of the application: what screens, widgets and parts report to the user.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "app/i18n/i18n.hpp"
#include "app/jobs/job.hpp"
#include "app/kit/frame_clock.hpp"
#include "app/widgets/toast.hpp"

namespace velmar {

class Notices {
 public:
  // Texts are looked up in `i18n` when a notice is added.
  explicit Notices(const I18n& i18n) : i18n_(i18n) {}

  void toast(ToastKind kind, std::string_view key);
  void error_toast(std::string_view detail);
  // An information notice when cancelled, else an error notice, with the job's text.
  void job_error_toast(const JobError& error);
  // Per frame: draws the notices and asks for the next repaint while any is shown.
  void show(FrameClock& frame);

  std::vector<Toast> toasts;

 private:
  const I18n& i18n_;
};

// Whether the chosen file exists; if not, an error notice naming it, as a file that fails
// to open is shown.
bool exists_or_notice(Notices& notices, const std::filesystem::path& path);

// A file, folder or web address opened outside the program; a failure (a missing file,
// a refused address, no opener) as an error notice.
void open_outside(Notices& notices, std::string_view target);
// The file shown selected in its folder; a failure as an error notice.
void reveal_in_folder(Notices& notices, const std::filesystem::path& path);

}  // namespace velmar
