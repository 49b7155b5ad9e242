/*
 * Turns message keys, job errors and failed file operations into entries of one toast list, which
 * show() passes on each frame with the current time.
 */
#include "app/widgets/notices.hpp"

#include <string>

#include <fmt/format.h>

#include "app/platform/opener.hpp"
#include "app/widgets/job_card.hpp"

namespace velmar {

void Notices::toast(ToastKind kind, std::string_view key) {
  toasts.push_back({std::string(i18n_.tr(key)), kind, {}});
}

void Notices::error_toast(std::string_view detail) {
  // Only the prefix is translated; the detail appears as passed.
  toasts.push_back({fmt::format("{}: {}", i18n_.tr("common.error"), detail), ToastKind::error, {}});
}

void Notices::job_error_toast(const JobError& error) {
  toasts.push_back({job_error_text(i18n_, error), error.is(JobError::Kind::Cancelled) ? ToastKind::info : ToastKind::error, {}});
}

void Notices::show(FrameClock& frame) {
  // Without the timed repaint, a toast could stay on screen until some input brought the next
  // frame.
  if (show_toasts(toasts, frame.now())) frame.request_repaint_after(kToastRepaint);
}

bool exists_or_notice(Notices& notices, const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(status)) return true;
  // A missing file can come back as not_found with ec clear, so a code is filled in; other
  // failures, such as denied access, keep their own.
  if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  notices.job_error_toast(job_error_from_core(CoreError::io(path, ec)));
  return false;
}

void open_outside(Notices& notices, std::string_view target) {
  if (auto opened = shell_open(target); !opened) notices.error_toast(opened.error().message());
}

void reveal_in_folder(Notices& notices, const std::filesystem::path& path) {
  if (auto shown = reveal_in_explorer(path); !shown) notices.error_toast(shown.error().message());
}

}  // namespace velmar
