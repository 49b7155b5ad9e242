// File families by extension, output naming that never overwrites, and the display
// texts of paths and byte counts. Synchronous and stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/paths.hpp"
#include "core/error.hpp"
#include "core/util/fs.hpp"

namespace velmar {

class I18n;

enum class FileKind : std::uint8_t { pdf, image, office, text, ocr_model };

// "pdf", "image", "office", "text", "ocr_model": the last part of the key "files.<name>".
std::string_view file_kind_name(FileKind kind);
// The interface-text key of the family's display name ("files.pdf").
std::string file_kind_key(FileKind kind);
// The family's extensions in dialog-filter order (lower case, without the point).
std::span<const std::string_view> file_kind_extensions(FileKind kind);

// The family of the path's extension (ASCII letters compared in lower case).
std::optional<FileKind> file_kind(const std::filesystem::path& path);

// The paths whose family is one of `kinds`, in the order given.
std::vector<std::filesystem::path> keep_files_of_kinds(std::vector<std::filesystem::path> paths,
                                                       std::span<const FileKind> kinds);

// "1023 B", "1.5 KB", "1024.0 GB" with the units of the interface language.
std::string format_size(const I18n& i18n, std::uint64_t bytes);

// The path itself when no directory entry has that name (a dangling link counts as an
// entry), else the first free "stem (n).ext" for n = 2, 3, … beside it. Reserves nothing.
std::filesystem::path unique_path(const std::filesystem::path& path);

// The last component without its last extension, as text (invalid bytes replaced).
std::string path_stem_text(const std::filesystem::path& path);
// unique_path of folder / "<input stem><suffix>.<extension>".
std::filesystem::path output_path(const std::filesystem::path& folder, const std::filesystem::path& input,
                                  std::string_view suffix, std::string_view extension);
// output_path in the input's own folder (empty for a bare file name).
std::filesystem::path output_path_beside(const std::filesystem::path& input, std::string_view suffix,
                                         std::string_view extension);

// Writes a new output at `path` through a temporary sibling, never replacing anything:
// when the name became taken meanwhile, the next free " (n)" name is used. The path
// actually written.
Result<std::filesystem::path> write_new_output(const std::filesystem::path& path, std::string_view bytes);
// Moves the file or folder `from` to a new output at `path` the same way: nothing is
// replaced, a name taken meanwhile gives the next free one. The path actually used.
Result<std::filesystem::path> move_to_new_output(const std::filesystem::path& from, const std::filesystem::path& path);
// Makes a new output at `path` apart and moves it there as move_to_new_output does. `make`
// writes the file (or folder) at the name it is handed, in a fresh scratch folder of
// `kind` beside `path`, and answers what it made. The scratch folder is made before
// `make` runs, so a folder that cannot be written fails before any work. An error naming
// what `make` writes names `path` instead: the scratch folder is hidden from the user.
Result<std::filesystem::path> make_new_output(
    const std::filesystem::path& path, OutputScratch kind,
    const std::function<Result<std::filesystem::path>(const std::filesystem::path&)>& make);
// Creates a new, empty folder at `path` the same way (an existing folder is never
// reused, so no two jobs share one). Its parent must exist. The path actually made.
Result<std::filesystem::path> create_new_output_folder(const std::filesystem::path& path);

// The last component as text, or the whole path when it has no name ("/", "..").
std::string path_display_name(const std::filesystem::path& path);


}  // namespace velmar
