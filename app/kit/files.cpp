/*
 * Sorts paths into families by extension, derives output names from input names, and places
 * finished outputs without replacing what is there. One helper splits the last component, and the
 * family lookup, the output stem and the numbering all build on it. A name from unique_path is
 * merely free when looked at, so the placing functions try to create or move to it and choose
 * again when the attempt reports file_exists. make_new_output puts a scratch folder in front of
 * that same placing step.
 */
#include "app/kit/files.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>

#include "app/i18n/i18n.hpp"
#include "core/util/fs.hpp"
#include "core/util/utf8.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

// Entries in these tables must be lower case and without the point: file_kind lowers the path's
// extension but not the entry, so "PDF" here would match nothing.
constexpr std::array<std::string_view, 1> kPdf = {"pdf"};
constexpr std::array<std::string_view, 7> kImage = {"png", "jpg", "jpeg", "tif", "tiff", "bmp", "webp"};
constexpr std::array<std::string_view, 10> kOffice = {"docx", "doc", "odt", "rtf", "pptx",
                                                      "ppt",  "odp", "xlsx", "xls", "ods"};
constexpr std::array<std::string_view, 2> kText = {"txt", "md"};
constexpr std::array<std::string_view, 1> kModel = {"traineddata"};
// file_kind searches the families listed here, so a new FileKind needs an entry in this array
// besides its cases in the switches.
constexpr std::array kAllKinds = {FileKind::pdf, FileKind::image, FileKind::office, FileKind::text,
                                  FileKind::ocr_model};

// The last component split at its last point; no extension when there is no point or
// the only point is the first character.
struct NameParts {
  std::string stem;
  std::optional<std::string> extension;
};

// "a.tar.gz" splits into "a.tar" and "gz". A name ending in a point has an extension that is
// present but empty.
NameParts name_parts(const fs::path& path) {
  const std::string name = path.filename().native();
  // The last point of ".." is at index 1, so without this test it would split into "." and an
  // empty extension.
  if (name == "." || name == "..") return {name, std::nullopt};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report a dangling link as missing.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string_view file_kind_name(FileKind kind) {
  switch (kind) {
    case FileKind::pdf:
      return "pdf";
    case FileKind::image:
      return "image";
    case FileKind::office:
      return "office";
    case FileKind::text:
      return "text";
    case FileKind::ocr_model:
      return "ocr_model";
  }
  return {};
}

std::string file_kind_key(FileKind kind) { return fmt::format("files.{}", file_kind_name(kind)); }

std::span<const std::string_view> file_kind_extensions(FileKind kind) {
  switch (kind) {
    case FileKind::pdf:
      return kPdf;
    case FileKind::image:
      return kImage;
    case FileKind::office:
      return kOffice;
    case FileKind::text:
      return kText;
    case FileKind::ocr_model:
      return kModel;
  }
  return {};
}

std::optional<FileKind> file_kind(const fs::path& path) {
  std::optional<std::string> ext = name_parts(path).extension;
  if (!ext || !is_valid_utf8(*ext)) return std::nullopt;
  for (char& c : *ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (FileKind kind : kAllKinds)
    for (std::string_view e : file_kind_extensions(kind))
      if (e == *ext) return kind;
  return std::nullopt;
}

std::vector<fs::path> keep_files_of_kinds(std::vector<fs::path> paths, std::span<const FileKind> kinds) {
  std::vector<fs::path> kept;
  for (fs::path& p : paths) {
    const std::optional<FileKind> kind = file_kind(p);
    // The family was read before this move, because p must not be relied on afterwards.
    if (kind && std::find(kinds.begin(), kinds.end(), *kind) != kinds.end()) kept.push_back(std::move(p));
  }
  return kept;
}

std::string format_size(const I18n& i18n, std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} {}", bytes, i18n.tr("units.bytes"));
  // Divides by 1024 until the value drops below 1024 or the unit is GB, the largest one: 3145728
  // bytes become 3072.0, then 3.0 with "units.mb".
  double value = static_cast<double>(bytes) / 1024.0;
  std::string_view unit = "units.kb";
  if (value >= 1024.0) {
    value /= 1024.0;
    unit = "units.mb";
    if (value >= 1024.0) {
      value /= 1024.0;
      unit = "units.gb";
    }
  }
  return fmt::format("{:.1f} {}", value, i18n.tr(unit));
}

fs::path unique_path(const fs::path& path) {
  if (!entry_exists(path)) return path;
  const NameParts parts = name_parts(path);
  // An empty extension still brings its point back, so a taken "name." is followed by "name (2).";
  // a missing extension adds nothing.
  const std::string ext = parts.extension ? "." + *parts.extension : std::string();
  const fs::path parent = path.has_filename() ? path.parent_path() : path;
  for (std::uint64_t n = 2;; ++n) {
    fs::path candidate = parent / fmt::format("{} ({}){}", parts.stem, n, ext);
    if (!entry_exists(candidate)) return candidate;
  }
}

std::string path_stem_text(const fs::path& path) { return utf8_lossy(name_parts(path).stem); }

fs::path output_path(const fs::path& folder, const fs::path& input, std::string_view suffix,
                     std::string_view extension) {
  // For "in/scan.png", suffix "_merge" and extension "pdf" this asks for "scan_merge.pdf" in the
  // folder, or "scan_merge (2).pdf" if that is taken. The extension is passed without its point.
  return unique_path(folder / fmt::format("{}{}.{}", path_stem_text(input), suffix, extension));
}

fs::path output_path_beside(const fs::path& input, std::string_view suffix, std::string_view extension) {
  return output_path(input.parent_path(), input, suffix, extension);
}

namespace {

// Places a new output at `path` with `place`, moving on to the next free " (n)" name
// while the chosen one is taken; the path actually used.
Result<fs::path> place_new(const fs::path& path, const std::function<Status(const fs::path&)>& place) {
  fs::path target = path;
  for (;;) {
    auto placed = place(target);
    if (placed) return target;
    // Another name helps only against a taken one; other errors go back to the caller at once.
    if (placed.error().code() != std::make_error_code(std::errc::file_exists)) return fail(placed.error());
    // Numbering starts again from the requested path, not from the last target, which would give
    // names such as "a (2) (2).pdf".
    fs::path next = unique_path(path);
    // The lookup calls the name free although placing on it just failed as taken; trying it again
    // could loop forever.
    if (next == target) return fail(placed.error());
    target = std::move(next);
  }
}

}  // namespace

Result<fs::path> write_new_output(const fs::path& path, std::string_view bytes) {
  return place_new(path, [&](const fs::path& target) { return write_file_atomic_new(target, bytes); });
}

Result<fs::path> move_to_new_output(const fs::path& from, const fs::path& path) {
  return place_new(path, [&](const fs::path& target) { return rename_new(from, target); });
}

Result<fs::path> make_new_output(const fs::path& path, OutputScratch kind,
                                 const std::function<Result<fs::path>(const fs::path&)>& make) {
  auto scratch = ScratchDir::create_for_output(path.parent_path(), kind);
  if (!scratch) return fail(scratch.error());
  const fs::path name = scratch->path() / path.filename();
  auto made = make(name);
  if (!made) return fail(made.error().with_path_shown_as(name, path));
  // What `make` answered is moved, which need not be `name`. The scratch object stays in scope
  // until the move is done.
  return move_to_new_output(*made, path);
}

Result<fs::path> create_new_output_folder(const fs::path& path) {
  return place_new(path, [](const fs::path& target) -> Status {
    // mkdir checks and creates in one step and fails with EEXIST on an existing entry of whatever
    // type, which sends place_new on to the next name. The umask narrows the mode.
    if (::mkdir(target.c_str(), 0777) == 0) return {};
    return fail(CoreError::io_errno(target));
  });
}

std::string path_display_name(const fs::path& path) {
  const std::string name = path.filename().native();
  // A trailing slash also leaves the last component empty, so "docs/" is shown as a whole path.
  if (name.empty() || name == "." || name == "..") return path_display(path);
  return utf8_lossy(name);
}

}  // namespace velmar
