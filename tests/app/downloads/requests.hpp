// Shared requests and outcomes of the download queue tests.
#pragma once

#include <string>

#include "app/downloads/downloads.hpp"

namespace velmar::test {

inline ModelDownloadRequest req(std::string code, std::string variant = "best", DownloadMode mode = DownloadMode::Download) {
  return {code, code + " name", std::move(variant), mode};
}

inline InstalledModel installed(const std::string& code, std::uint64_t size) {
  return {code, "best", "/m/best/" + code + ".traineddata", size, false};
}

inline FinishedDownload ended(const ModelDownloadRequest& r, JobOutcome<InstalledModel> result) { return {r, std::move(result)}; }

}  // namespace velmar::test
