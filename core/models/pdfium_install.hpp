// Installing the PDF rendering library from its release package into data/pdfium.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/job_env.hpp"
#include "core/net/http_client.hpp"

namespace velmar {

// The package's SHA-256 fixed at build time (VELMAR_PDFIUM_SHA256); empty: not checked.
extern const std::string_view kPdfiumPackageSha256;

// "linux-x64" on x86-64 Linux; none elsewhere.
std::optional<std::string> pdfium_platform();
// "libpdfium.so".
std::string pdfium_library_name();
// folder/name of the first folder where that is a regular file (links followed).
std::optional<std::filesystem::path> find_pdfium_library(const std::vector<std::filesystem::path>& dirs,
                                                         std::string_view name);
// "pdfium-{tag}.tgz" below the release location, with exactly one "/" between them.
std::string pdfium_package_url(std::string_view release_url, std::string_view asset);

// Extracts the first member lib/<library name> of a gzip tar package to target, through
// a temporary sibling placed only once the member passed. The member must be a regular
// file of at most 512 MiB holding an ELF x86-64 shared object. Io with the archive for a
// damaged package, with the target for a failed write; Config "{member} not found in
// {archive}" when there is no such member, and Config for a member that is not a
// regular file or not such a library; on every failure the target is left as it was.
Status install_pdfium_archive(const std::filesystem::path& archive, const std::filesystem::path& target);

// The job's work: the library found in resources/pdfium or data/pdfium, else downloaded
// over https only (redirects included), extracted into data/pdfium and bound in this
// process; a library that does not bind is removed again. Returns the library's path.
Result<std::filesystem::path> install_pdfium(const JobEnv& env, const JobContext& ctx);
// The same over a given client, with the package digest to require (empty: none).
Result<std::filesystem::path> install_pdfium(const JobEnv& env, const JobContext& ctx, const HttpClient& client,
                                             std::string_view package_sha256);

}  // namespace velmar
