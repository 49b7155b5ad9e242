/*
 * Maps model codes to files below the tessdata folder, where a first-level folder is the source
 * and the path beneath it, less the extension, is the code. Name segments are checked before a
 * path is built from them, so a code cannot climb out of its folder by name. find_installed probes
 * folders for one code, while list_installed walks them all and derives codes from paths. The
 * catalogue functions tell where a model can be downloaded, lock_model guards one model within and
 * between processes, and the check functions test a model's bytes.
 */
#include "core/models/store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <utility>

#include "core/models/import.hpp"
#include "core/models/staging.hpp"
#include "core/util/fs.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace fs = std::filesystem;

namespace {

// No dot, slash or colon is allowed: ".." cannot be a segment, and the separators in keys and lock
// file names stay unambiguous.
bool segment_char(char c) {
  return c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Metadata of the file a path names, links followed.
std::optional<struct stat> stat_followed(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::string lossy_name(const fs::path& p) { return utf8_lossy(p.native()); }

// Whether the components of `base` lead those of `path`.
bool starts_with_components(const fs::path& path, const fs::path& base) {
  // Whole components count: a/tess leads a/tess/x but not a/tessdata/x, which a text prefix would
  // accept.
  return std::mismatch(base.begin(), base.end(), path.begin(), path.end()).first == base.end();
}

using WalkedFolders = std::set<std::pair<dev_t, ino_t>>;

Status collect_below(const fs::path& folder, std::vector<fs::path>& out, WalkedFolders& walked) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    // A separate error code, so that an entry whose type cannot be read is listed as a file and
    // does not end the loop.
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) {
      out.push_back(p);
      continue;
    }
    auto st = stat_followed(p);
    if (!st) return fail(CoreError::io_errno(p));
    // A folder already seen by device and inode is passed over, so links that form a loop come to
    // an end and a folder reached twice gives its files once.
    if (!walked.insert({st->st_dev, st->st_ino}).second) continue;
    if (auto s = collect_below(p, out, walked); !s) return s;
  }
  if (ec) return fail(CoreError::io(folder, ec));
  return {};
}

}  // namespace

std::vector<std::string> distinct_codes(const std::vector<std::string>& codes) {
  std::vector<std::string> out;
  // The views point into `codes`, which does not change; views of `out` could dangle when it
  // grows. The codes deu, eng, deu give deu, eng.
  std::set<std::string_view> seen;
  for (const std::string& code : codes)
    if (seen.insert(code).second) out.push_back(code);
  return out;
}

std::string model_key(std::string_view code, std::string_view variant) {
  std::string key(variant);
  key += ':';
  key += code;
  return key;
}

Status check_name_segment(std::string_view segment) {
  if (segment.empty() || !std::all_of(segment.begin(), segment.end(), segment_char))
    return fail(CoreError::config(fmt::format("invalid model name segment '{}'", utf8_lossy(segment))));
  return {};
}

Result<fs::path> join_model_name(const fs::path& base, std::string_view name) {
  // "script/Latin" becomes base/script/Latin plus the extension. "a//b" and "a/" fail, because
  // each has an empty segment.
  fs::path out = base;
  for (;;) {
    const std::size_t slash = name.find('/');
    const std::string_view segment = name.substr(0, slash);
    if (auto s = check_name_segment(segment); !s) return fail(s.error());
    if (slash == std::string_view::npos) {
      out /= std::string(segment) + std::string(kModelExtension);
      return out;
    }
    out /= segment;
    name.remove_prefix(slash + 1);
  }
}

Result<std::vector<SourceDir>> list_source_dirs(const fs::path& root) {
  std::vector<SourceDir> dirs;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return dirs;
  fs::directory_iterator it(root, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->path().filename() == kActiveFolder) continue;
    dirs.push_back({lossy_name(it->path().filename()), it->path()});
  }
  if (ec) return fail(CoreError::io(root, ec));
  return dirs;
}

Status collect_files(const fs::path& folder, std::vector<fs::path>& out) {
  WalkedFolders walked;
  if (auto st = stat_followed(folder)) walked.insert({st->st_dev, st->st_ino});
  return collect_below(folder, out, walked);
}

Status ensure_parent_dir(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(CoreError::io(parent, ec));
  return {};
}

ModelStore ModelStore::create(const AppPaths& paths, ModelSettings settings) {
  const fs::path root = paths.data_dir / "tessdata";
  return ModelStore{.root = root,
                    .settings = std::move(settings),
                    .resources_pdfium_dir = paths.resources_pdfium_dir(),
                    .locks = ModelLocks(),
                    .checked_models = root / ".checked-models"};
}

ModelStore ModelStore::for_app(const JobEnv& env) {
  ModelStore store = create(env.paths, env.settings.models);
  store.locks = env.model_locks;
  store.check_model = env.model_check;
  return store;
}

Result<ModelLock> ModelStore::lock_model(std::string key, const CancelToken& cancel) const {
  // The key "fast:script/Latin" gives .fast.script+Latin.lock, a plain file in the root. Neither
  // "." nor "+" can occur in a checked name, so two such models do not share a file. The name is
  // built before the key is moved away below.
  std::string file = "." + key + ".lock";
  std::replace(file.begin(), file.end(), ':', '.');
  std::replace(file.begin(), file.end(), '/', '+');
  auto lock = locks.lock(std::move(key), cancel);
  if (!lock) return lock;
  std::error_code ec;
  fs::create_directories(root, ec);
  // Without its lock file the key is held in this process only.
  auto held = take_file_lock(root / file, [&] { return cancel.is_cancelled(); });
  if (held) {
    lock->waited = lock->waited || held->waited;
    lock->file = std::move(held->fd);
  } else if (held.error().is(CoreError::Kind::Cancelled)) {
    return fail(held.error());
  }
  return lock;
}

Status ModelStore::check_model_bytes(std::string_view model, const fs::path& shown, const CancelToken& cancel) const {
  // The head check comes first, so bytes it refuses do not cost a full load check.
  if (auto s = check_model_head(model, model.size(), shown); !s) return s;
  return check_model(model, shown, cancel);
}

Result<std::uint64_t> ModelStore::check_new_model(const fs::path& file, const fs::path& shown, const CancelToken& cancel) const {
  auto model = read_model_file(file, shown);
  if (!model) return fail(model.error());
  if (auto s = check_model_bytes(**model, shown, cancel); !s) return fail(s.error());
  return (*model)->size();
}

Result<fs::path> ModelStore::model_path(std::string_view folder, std::string_view name) const {
  if (auto s = check_name_segment(folder); !s) return fail(s.error());
  return join_model_name(root / folder, name);
}

Result<CatalogFile> ModelStore::catalog() const {
  auto catalog = parse_model_catalog(embedded_model_catalog());
  if (!catalog) return catalog;
  // The user's catalogue counts only while a catalogue URL is set; otherwise a file left in the
  // root is ignored. Once it counts, an unreadable or malformed one fails the whole call instead
  // of falling back to the built-in entries.
  if (settings.catalog_url) {
    const fs::path file = root / "catalog.toml";
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) {
      auto text = read_own_text_file(file, OwnFileLinks::Follow);
      if (!text) return fail(text.error());
      auto user = parse_model_catalog(*text);
      if (!user) return user;
      merge_catalogs(*catalog, *std::move(user));
    }
  }
  fill_source_urls(*catalog, settings.sources);
  return catalog;
}

Result<DownloadSource> ModelStore::download_source(std::string_view code, std::string_view variant) const {
  auto cat = catalog();
  if (!cat) return fail(cat.error());
  return download_source_in(*cat, code, variant);
}

Result<DownloadSource> download_source_in(const CatalogFile& catalog, std::string_view code, std::string_view variant) {
  auto entry = std::find_if(catalog.languages.begin(), catalog.languages.end(), [&](const CatalogEntry& e) { return e.code == code; });
  if (entry == catalog.languages.end()) return fail(CoreError::model_not_installed(std::string(code)));
  auto url = entry->url_for(variant);
  if (!url) return fail(CoreError::config(fmt::format("no {} source for model {}", variant, code)));
  return DownloadSource{*entry, std::move(*url)};
}

std::optional<InstalledModel> ModelStore::find_installed(std::string_view code, std::string_view variant) const {
  // The wanted variant comes first, then packs, then custom models, then the other folders in
  // directory order; a folder named twice is merely probed again. If listing the root fails, the
  // first three are still tried.
  std::vector<std::string> folders{std::string(variant), std::string(kPackFolder), std::string(kCustomFolder)};
  if (auto dirs = list_source_dirs(root))
    for (SourceDir& d : *dirs) folders.push_back(std::move(d.name));
  for (const std::string& folder : folders) {
    if (folder == kActiveFolder) continue;
    auto path = model_path(folder, code);
    // A folder whose name has characters outside the segment set is skipped here, though
    // list_installed shows its models.
    if (!path) continue;
    auto st = stat_followed(*path);
    if (!st || !S_ISREG(st->st_mode)) continue;
    return InstalledModel{std::string(code), folder, *std::move(path), static_cast<std::uint64_t>(st->st_size),
                          folder == kCustomFolder};
  }
  return std::nullopt;
}

std::optional<InstalledModel> ModelStore::installed_exact(std::string_view code, std::string_view variant) const {
  auto hit = find_installed(code, variant);
  // The variant's own folder is probed first, so a hit from another source shows that this one
  // lacks the model.
  if (hit && hit->source != variant) return std::nullopt;
  return hit;
}

Result<std::vector<InstalledModel>> ModelStore::list_installed() const {
  auto dirs = list_source_dirs(root);
  if (!dirs) return fail(dirs.error());
  std::vector<InstalledModel> models;
  for (const SourceDir& dir : *dirs) {
    std::vector<fs::path> files;
    if (auto s = collect_files(dir.path, files); !s) return fail(s.error());
    for (const fs::path& file : files) {
      if (file.extension() != kModelExtension) continue;
      // A dangling link or an entry we cannot read is no model; the rest is still listed.
      auto st = stat_followed(file);
      if (!st) continue;
      fs::path rel = file.lexically_relative(dir.path).replace_extension();
      // Below the source folder, script/Latin plus the extension gives the code "script/Latin",
      // the form join_model_name takes.
      std::string code;
      for (const fs::path& part : rel) {
        if (!code.empty()) code += '/';
        code += lossy_name(part);
      }
      models.push_back({std::move(code), dir.name, file, static_cast<std::uint64_t>(st->st_size), dir.name == kCustomFolder});
    }
  }
  // Directories are read in no fixed order; sorting by source, then code, makes the list
  // repeatable.
  std::stable_sort(models.begin(), models.end(), [](const InstalledModel& a, const InstalledModel& b) {
    return std::tie(a.source, a.code) < std::tie(b.source, b.code);
  });
  return models;
}

Status ModelStore::remove_model(const InstalledModel& model) const {
  const auto outside = [&] {
    return fail(CoreError::config(fmt::format("{} is outside the model directory", path_display(model.path))));
  };
  // Lexically below the root, with nothing but plain names after it.
  if (!starts_with_components(model.path, root)) return outside();
  auto part = model.path.begin();
  // The prefix test has shown that the path has at least as many components as the root, so this
  // cannot run past its end. A path equal to the root leaves nothing and is refused.
  std::advance(part, std::distance(root.begin(), root.end()));
  if (part == model.path.end()) return outside();
  for (; part != model.path.end(); ++part)
    if (*part == "." || *part == ".." || part->empty()) return outside();
  // Still below the root once links in its folders are resolved (the file itself may be a link).
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return fail(CoreError::io(root, ec));
  // The parent is resolved and not the file, because unlink removes a link itself, whose target
  // may lie elsewhere. A source folder that links to a place outside the root is refused by the
  // test that follows.
  const fs::path real_parent = fs::canonical(model.path.parent_path(), ec);
  if (ec) return fail(CoreError::io(model.path, ec));
  if (!starts_with_components(real_parent, real_root)) return outside();
  if (model.path.extension() != kModelExtension)
    return fail(CoreError::config(fmt::format("{} is not a model file", path_display(model.path))));
  if (::unlink(model.path.c_str()) != 0) return fail(CoreError::io_errno(model.path));
  // Done only after the model is gone, so a failed deletion keeps the sidecar; a model without one
  // is no error.
  remove_file_quiet(sidecar_path(model.path));
  return {};
}

Result<std::vector<OcrLanguageRow>> ocr_language_rows(const JobEnv& env, const std::vector<std::string>& codes) {
  const ModelStore store = ModelStore::for_app(env);
  std::map<std::string, std::string, std::less<>> names;
  // A catalogue that fails to load is tolerated: names stays empty, installed codes are shown as
  // their own names, and requested codes that are not installed drop out.
  if (auto cat = store.catalog())
    for (CatalogEntry& e : cat->languages) names.try_emplace(e.code, std::move(e.name));
  auto models = store.list_installed();
  if (!models) return fail(models.error());
  std::set<std::string, std::less<>> installed;
  for (InstalledModel& m : *models)
    if (m.code != "osd" && m.code != "equ") installed.insert(std::move(m.code));
  // With eng installed, deu and xyz requested and only eng and deu in the catalogue, the rows are
  // deu (not installed) and eng (installed); the set orders them by code.
  std::set<std::string, std::less<>> shown = installed;
  for (const std::string& c : codes)
    if (names.contains(c)) shown.insert(c);
  std::vector<OcrLanguageRow> rows;
  for (const std::string& c : shown) {
    auto name = names.find(c);
    rows.push_back({c, name != names.end() ? name->second : c, installed.contains(c)});
  }
  return rows;
}

bool is_catalogue_model(const CatalogFile& catalog, const InstalledModel& model) {
  if (is_local_model_folder(model.source)) return false;
  // Code and variant must match within one entry: with only a fast URL for eng, fast/eng belongs
  // to the catalogue and best/eng does not.
  return std::any_of(catalog.languages.begin(), catalog.languages.end(), [&](const CatalogEntry& e) {
    return e.code == model.code &&
           std::any_of(e.urls.begin(), e.urls.end(), [&](const VariantUrl& u) { return u.variant == model.source; });
  });
}

}  // namespace velmar
