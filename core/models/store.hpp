// The model store: the recognition models on disk below data/tessdata.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/paths.hpp"
#include "core/config/settings.hpp"
#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/job_env.hpp"
#include "core/models/catalog.hpp"
#include "core/models/checked_models.hpp"
#include "core/models/locks.hpp"
#include "core/models/model_check.hpp"
#include "core/models/ocr_dir.hpp"

namespace velmar {

// A download ends with a Network error when no byte arrives for this long.
inline constexpr std::chrono::milliseconds kDownloadStallLimit = std::chrono::seconds(60);

// Folder names of the local sources below the model root.
inline constexpr std::string_view kPackFolder = "pack";
inline constexpr std::string_view kCustomFolder = "custom";
inline constexpr std::string_view kActiveFolder = "active";
inline constexpr std::string_view kModelExtension = ".traineddata";

struct InstalledModel {
  std::string code;    // "eng", "script/Latin"
  std::string source;  // folder below the root: "best", "fast", "pack", "custom" or another
  std::filesystem::path path;
  std::uint64_t size = 0;
  bool custom = false;  // source is "custom"
  bool operator==(const InstalledModel&) const = default;
};

// One folder directly below the model root ("active" excluded).
struct SourceDir {
  std::string name;  // lossy UTF-8
  std::filesystem::path path;
  bool operator==(const SourceDir&) const = default;
};

struct OcrLanguageRow {
  std::string code;
  std::string name;  // catalogue display name, or the code
  bool installed = false;
  bool operator==(const OcrLanguageRow&) const = default;
};

struct DownloadSource {
  CatalogEntry entry;
  std::string url;
};

// A plain value: every lookup reads the disk afresh. Jobs build one each through
// for_app; they all share the application's ModelLocks.
class ModelStore {
 public:
  // Root data/tessdata, a copy of the settings, resources/pdfium and a fresh lock table.
  static ModelStore create(const AppPaths& paths, ModelSettings settings);
  // create() from the job's copies, with the application's shared lock table.
  static ModelStore for_app(const JobEnv& env);

  // root/folder/<name segments>.traineddata; Config on a bad folder or name.
  Result<std::filesystem::path> model_path(std::string_view folder, std::string_view name) const;

  // The compiled catalogue, merged with root/catalog.toml when catalog_url is set, with
  // locations from the model sources.
  Result<CatalogFile> catalog() const;
  // The first catalogue entry of the code and its location for the variant.
  Result<DownloadSource> download_source(std::string_view code, std::string_view variant) const;

  // First hit in the variant's folder, "pack", "custom", then every other source folder.
  std::optional<InstalledModel> find_installed(std::string_view code, std::string_view variant) const;
  // find_installed, kept only when the hit lies in the variant's own folder.
  std::optional<InstalledModel> installed_exact(std::string_view code, std::string_view variant) const;
  // Every model file below the source folders, sorted by source, then code.
  Result<std::vector<InstalledModel>> list_installed() const;

  // Takes the key's lock (see ModelLocks::lock), then the key's lock file below the root,
  // which holds it against other processes; `waited` tells whether either was taken.
  // Cancelled when the token is set while either is waited for.
  Result<ModelLock> lock_model(std::string key, const CancelToken& cancel) const;

  // The checks of a model's bytes before the engine gets them: the component table,
  // then check_model. Errors name `shown`.
  Status check_model_bytes(std::string_view model, const std::filesystem::path& shown, const CancelToken& cancel) const;
  // check_model_bytes of the file read once (read_model_file) before it is installed.
  // Its length; errors name `shown`.
  Result<std::uint64_t> check_new_model(const std::filesystem::path& file, const std::filesystem::path& shown,
                                        const CancelToken& cancel) const;

  // Downloads the model of the variant's catalogue location into the variant's folder
  // (through a temporary file, checked, then its provenance sidecar); takes no lock, so
  // only for callers holding the model's lock. With expected_sha256 (from a probe) the
  // download must have that digest, else Config and nothing is replaced.
  Result<InstalledModel> download_model(std::string_view code, std::string_view variant, const JobContext& ctx,
                                        const std::optional<std::string>& expected_sha256 = std::nullopt) const;
  // Under the model's lock: download, unless the lock had to be waited for and the
  // model now lies in the variant's folder (another job just fetched it).
  Result<InstalledModel> install_model(std::string_view code, std::string_view variant, const JobContext& ctx,
                                       const std::optional<std::string>& expected_sha256 = std::nullopt) const;
  // Under the model's lock: always download and replace.
  Result<InstalledModel> update_model(std::string_view code, std::string_view variant, const JobContext& ctx,
                                      const std::optional<std::string>& expected_sha256 = std::nullopt) const;
  // Under the model's lock: the copy find_installed gives, else a download.
  Result<InstalledModel> ensure_model(std::string_view code, std::string_view variant, const JobContext& ctx,
                                      const std::optional<std::string>& expected_sha256 = std::nullopt) const;

  // The models of one OCR run over the codes (in the run's language order), each read
  // once. A model that checked_models does not show proven with its present bytes goes
  // through check_model_bytes first (and is remembered once it passes); one that fails
  // gives Ocr "broken model {code}: {the check's text}". Nothing is written below the
  // root but the list and its lock file. Cancelled when the token is set while a model
  // is checked or the list's lock waited for; Io naming the list's lock file when
  // another process holds it for longer than checked_list_lock_wait.
  Result<OcrModelDir> prepare_ocr_dir(std::string_view variant, const std::vector<std::string>& codes,
                                      const CancelToken& cancel) const;
  // Deletes an installed model file and its sidecar.
  Status remove_model(const InstalledModel& model) const;

  // A folder or ZIP archive of models into "pack"; all or nothing up to the moves.
  // Each member's size and component table are checked while it streams and the model
  // proven loadable before the next member is written (the first bad one ends it); the
  // cancel token is seen between members and while one streams.
  Result<std::vector<InstalledModel>> import_pack(const std::filesystem::path& pack, const CancelToken& cancel) const;
  // One model file into "custom" under the given name.
  Result<InstalledModel> import_custom(const std::filesystem::path& file, std::string_view name,
                                       const CancelToken& cancel) const;

  std::filesystem::path root;
  ModelSettings settings;
  std::optional<std::filesystem::path> resources_pdfium_dir;
  ModelLocks locks;
  ModelCheck check_model = default_model_check();
  std::chrono::milliseconds download_stall_limit = kDownloadStallLimit;
  // The models proven loadable before an OCR run used them, one "<SHA-256> <path>" a
  // line (root/.checked-models, see CheckedModels); empty: none are remembered.
  std::filesystem::path checked_models;
  std::chrono::milliseconds checked_list_lock_wait = kCheckedListLockWait;
};

// download_source on a catalogue already read.
Result<DownloadSource> download_source_in(const CatalogFile& catalog, std::string_view code, std::string_view variant);

// Each code once, where it first appears.
std::vector<std::string> distinct_codes(const std::vector<std::string>& codes);

// The variant, ":" and the code: best:eng.
std::string model_key(std::string_view code, std::string_view variant);

// Non-empty, ASCII letters, digits, "-" and "_" only; else Config
// "invalid model name segment '{}'".
Status check_name_segment(std::string_view segment);

// base/<segments>/<last>.traineddata, the name split at "/"; base is used unchanged.
Result<std::filesystem::path> join_model_name(const std::filesystem::path& base, std::string_view name);

// The folders below the root (links to folders count), "active" dropped, in listing
// order; a missing root gives none.
Result<std::vector<SourceDir>> list_source_dirs(const std::filesystem::path& root);

// Appends every non-folder entry below the folder, at any depth, depth first in listing
// order. Links to folders are followed; a folder already walked is not entered again.
Status collect_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

// Rows of the OCR language picker: installed codes and the asked codes the catalogue
// knows, each once, in byte order.
Result<std::vector<OcrLanguageRow>> ocr_language_rows(const JobEnv& env, const std::vector<std::string>& codes);

// Whether the update check looks at the model: a download folder with a catalogue
// location of that variant for the code.
bool is_catalogue_model(const CatalogFile& catalog, const InstalledModel& model);

// Creates the parent folder with every missing ancestor; Io names the parent.
Status ensure_parent_dir(const std::filesystem::path& path);

}  // namespace velmar
