/*
 * Puts the PDF library into the data folder unless one is already found there or in the resources.
 * The download goes to a temporary file, its digest is compared when one is given, and
 * install_pdfium_archive walks the tar headers until one names the library. extract_member copies
 * that entry to a temporary sibling, tests its ELF header and only then places it. Binding comes
 * last, because it works on the placed file. libarchive is called through a table of entries that
 * bound_library supplies, which must stay valid as long as the archive handle.
 */
#include "core/models/pdfium_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>

#include "core/models/download.hpp"
#include "core/models/staging.hpp"
#include "core/util/fs.hpp"
#include "core/models/store.hpp"
#include "core/pdf/engine.hpp"
#include "core/provenance/provenance.hpp"
#include "core/util/fd.hpp"
#include "core/util/library.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

const std::string_view kPdfiumPackageSha256 = VELMAR_PDFIUM_SHA256;

namespace {

constexpr std::string_view kLibraryFolder = "lib";
constexpr std::size_t kReadBlock = 64 * 1024;

// A libarchive function can be called through ArchiveLibrary only when it is listed here, so a new
// call needs a new entry.
#define VELMAR_ARCHIVE_ENTRIES(X)                                                                               \
  X(archive_entry_filetype) X(archive_entry_pathname) X(archive_entry_size) X(archive_entry_size_is_set)       \
  X(archive_errno) X(archive_error_string) X(archive_read_data) X(archive_read_free) X(archive_read_new)       \
  X(archive_read_next_header) X(archive_read_open_filename) X(archive_read_support_filter_gzip)                \
  X(archive_read_support_format_tar)

struct ArchiveLibrary {
  static constexpr const char* file = "libarchive.so.13";
  VELMAR_LIBRARY_ENTRIES(VELMAR_ARCHIVE_ENTRIES)
};

// The deleter keeps the table's address because the free function is reached through it too.
// unique_ptr skips the deleter for a null pointer, so a failed archive_read_new needs no extra
// care.
struct ArchiveFree {
  const ArchiveLibrary* lib;
  void operator()(archive* a) const { lib->archive_read_free(a); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;

CoreError archive_error(const ArchiveLibrary& lib, const fs::path& path, archive* a) {
  const char* text = lib.archive_error_string(a);
  // libarchive also reports codes that are no errno, such as -1 for miscellaneous errors; zero and
  // negative ones become EIO so that the error code still means a failure.
  const int code = lib.archive_errno(a);
  return CoreError::io(path, std::error_code(code > 0 ? code : EIO, std::generic_category()),
                       text != nullptr ? text : "cannot read the archive");
}

// The member path's components with "." and empty ones left out; a root or ".."
// makes it match nothing.
bool member_matches(std::string_view member, std::string_view folder, std::string_view name) {
  if (member.starts_with('/')) return false;
  std::vector<std::string_view> parts;
  while (!member.empty()) {
    const auto slash = member.find('/');
    const std::string_view part = member.substr(0, slash);
    // Without the npos case, slash + 1 would wrap to 0, substr would return the whole rest again
    // and the loop would not end.
    member = slash == std::string_view::npos ? std::string_view{} : member.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  // "./lib//libpdfium.so" leaves lib and libpdfium.so and matches. A ".." stays in the list:
  // "lib/../libpdfium.so" has three parts, and "../libpdfium.so" has two but the first is not lib.
  return parts.size() == 2 && parts[0] == folder && parts[1] == name;
}

// An ELF object of class 64, little endian, type ET_DYN, machine x86-64.
bool is_x86_64_shared_object(int fd) {
  std::array<unsigned char, 20> h{};
  if (::pread(fd, h.data(), h.size(), 0) != static_cast<ssize_t>(h.size())) return false;
  // The literal is split because the E would otherwise be read as a further digit of the hex
  // escape. The two-byte type and machine fields have their low byte first, so machine 62 is h[18]
  // == 62 and h[19] == 0.
  return std::memcmp(h.data(), "\x7f" "ELF", 4) == 0 && h[4] == 2 && h[5] == 1 && h[16] == 3 && h[17] == 0 &&
         h[18] == 62 && h[19] == 0;
}

Status extract_member(const ArchiveLibrary& lib, archive* a, archive_entry* entry, const std::string& member,
                      const fs::path& archive_path, const fs::path& target) {
  if (lib.archive_entry_filetype(entry) != AE_IFREG)
    return fail(CoreError::config(fmt::format("{} in {} is not a regular file", member, path_display(archive_path))));
  // The declared size can be missing, so this is only an early refusal; the count in the loop
  // bounds what is really unpacked.
  if (lib.archive_entry_size_is_set(entry) && lib.archive_entry_size(entry) > static_cast<la_int64_t>(kMaxDownloadBytes))
    return fail(CoreError::config(fmt::format("{} in {} is larger than {} bytes", member, path_display(archive_path), kMaxDownloadBytes)));
  auto out = TempFile::create(target);
  if (!out) return fail(out.error());
  std::vector<char> buffer(kReadBlock);
  std::size_t written = 0;
  for (;;) {
    const la_ssize_t n = lib.archive_read_data(a, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) return fail(archive_error(lib, target, a));
    written += static_cast<std::size_t>(n);
    // Counted before the write, so the temporary file never grows past the limit.
    if (written > kMaxDownloadBytes)
      return fail(CoreError::config(fmt::format("{} in {} is larger than {} bytes", member, path_display(archive_path), kMaxDownloadBytes)));
    if (auto e = out->write(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return fail(CoreError::io(target, e));
  }
  if (!is_x86_64_shared_object(out->fd()))
    return fail(CoreError::config(fmt::format("{} in {} is not an ELF x86-64 shared library", member, path_display(archive_path))));
  return out->place(target, FileSync::Durable, TempFile::Replace::Yes, 0755);
}

}  // namespace

// With no tag, install_pdfium stops before any download, though a library already in one of its
// folders is still returned.
std::optional<std::string> pdfium_platform() {
#if defined(__linux__) && defined(__x86_64__)
  return std::string("linux-x64");
#else
  return std::nullopt;
#endif
}

std::string pdfium_library_name() { return pdfium_library_file; }

std::optional<fs::path> find_pdfium_library(const std::vector<fs::path>& dirs, std::string_view name) {
  for (const fs::path& dir : dirs) {
    fs::path candidate = dir / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

std::string pdfium_package_url(std::string_view release_url, std::string_view asset) {
  while (release_url.ends_with('/')) release_url.remove_suffix(1);
  return fmt::format("{}/{}", release_url, asset);
}

Status install_pdfium_archive(const fs::path& archive_path, const fs::path& target) {
  const std::string wanted = fmt::format("{}/{}", kLibraryFolder, pdfium_library_name());
  const auto bound = bound_library<ArchiveLibrary>();
  if (!bound) return fail(CoreError::config(fmt::format("{}: {}", path_display(archive_path), bound.error())));
  const ArchiveLibrary& lib = **bound;
  ArchiveHandle a(lib.archive_read_new(), {&lib});
  if (!a) return fail(CoreError::io(archive_path, std::make_error_code(std::errc::not_enough_memory)));
  lib.archive_read_support_filter_gzip(a.get());
  lib.archive_read_support_format_tar(a.get());
  if (lib.archive_read_open_filename(a.get(), archive_path.c_str(), kReadBlock) != ARCHIVE_OK)
    return fail(archive_error(lib, archive_path, a.get()));
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = lib.archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // After ARCHIVE_WARN the entry is still usable, so only the codes below it, ARCHIVE_FAILED and
    // ARCHIVE_FATAL, end the walk.
    if (rc < ARCHIVE_WARN) return fail(archive_error(lib, archive_path, a.get()));
    const char* raw = lib.archive_entry_pathname(entry);
    // A member without a readable name becomes the empty string, which matches nothing and is
    // skipped.
    const std::string_view member = raw != nullptr ? raw : "";
    if (!is_valid_utf8(member))
      return fail(CoreError::io(archive_path, std::make_error_code(std::errc::illegal_byte_sequence), "member name is not valid UTF-8"));
    if (!member_matches(member, kLibraryFolder, pdfium_library_name())) continue;
    // The first matching member decides: its failure is returned, and later members of the same
    // name are not tried.
    return extract_member(lib, a.get(), entry, std::string(member), archive_path, target);
  }
  return fail(CoreError::config(fmt::format("{} not found in {}", wanted, path_display(archive_path))));
}

Result<fs::path> install_pdfium(const JobEnv& env, const JobContext& ctx) {
  auto client = http_client(std::nullopt);
  if (!client) return fail(client.error());
  return install_pdfium(env, ctx, *client, kPdfiumPackageSha256);
}

Result<fs::path> install_pdfium(const JobEnv& env, const JobContext& ctx, const HttpClient& client,
                                std::string_view package_sha256) {
  const ModelStore store = ModelStore::for_app(env);
  const fs::path dir = env.paths.pdfium_dir();
  const std::string name = pdfium_library_name();
  std::vector<fs::path> candidates;
  // The resources folder is searched before the data folder, and a hit ends the job with no
  // download.
  if (store.resources_pdfium_dir) candidates.push_back(*store.resources_pdfium_dir);
  candidates.push_back(dir);
  if (auto found = find_pdfium_library(candidates, name)) return *found;

  const fs::path target = dir / name;
  const auto tag = pdfium_platform();
  if (!tag) return fail(CoreError::config("pdfium is not available for linux"));
  const std::string asset = fmt::format("pdfium-{}.tgz", *tag);
  const std::string url = pdfium_package_url(store.settings.pdfium_release_url, asset);
  // The first eight characters are compared without regard to case, before a folder is created or
  // a request sent.
  if (::strncasecmp(url.c_str(), "https://", 8) != 0)
    return fail(CoreError::config(fmt::format("the pdfium release location must be an https address: {}", url_for_display(url))));

  if (auto s = ensure_parent_dir(target); !s) return fail(s.error());
  auto download = TempFile::create(dir / asset);
  if (!download) return fail(download.error());
  auto fetched = fetch_to_file(client, url, *download, asset, ctx);
  if (!fetched) return fail(fetched.error());
  // Compared before unpacking, so a package with the wrong digest never reaches the extraction.
  if (!package_sha256.empty() && etag_sha256(package_sha256) != fetched->sha256)
    return fail(CoreError::config(fmt::format("{} has SHA-256 {}, expected {}", asset, fetched->sha256, package_sha256)));
  if (auto extracted = install_pdfium_archive(download->path(), target); !extracted) return fail(extracted.error());
  // Left in place, a library that does not bind would be found by find_pdfium_library on the next
  // run and returned as installed.
  if (auto bound = ensure_pdfium(dir); !bound) {
    remove_file_quiet(target);
    return fail(bound.error());
  }
  return target;
}

}  // namespace velmar
