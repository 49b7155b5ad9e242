// The prompt templates in the user's prompts folder: seeding, listing and loading.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/ai/template.hpp"
#include "core/error.hpp"

namespace velmar {

// Creates the folder; when it holds no template file, writes the embedded set.
Status ensure_default_templates(const std::filesystem::path& folder);

// The folder's entries whose extension is exactly "toml", sorted by path.
Result<std::vector<std::filesystem::path>> template_files(const std::filesystem::path& folder);

Result<PromptTemplate> read_template_file(const std::filesystem::path& path);

// Writes a new file atomically. Never replaces a file: gives false, leaving it as it
// is, when the name is taken.
Result<bool> write_template_file(const std::filesystem::path& folder, std::string_view file_name, std::string_view text);

// The first file (in path order) holding the id; else the embedded template with that
// id, written back under its embedded name when that name is free.
Result<PromptTemplate> load_template(const std::filesystem::path& folder, std::string_view id);

// Every template whose file name does not begin with "_", sorted by title (stable).
Result<std::vector<PromptTemplate>> list_templates(const std::filesystem::path& folder);

}  // namespace velmar
