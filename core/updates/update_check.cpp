/*
 * Finds out which installed models and which application release have something newer on the
 * server. Each check is an operation moved on by poll() with a shared HttpMulti: ModelCheckOp
 * probes one model and compares it with the local file, ModelUpdatesOp runs many of these in a
 * window, and SizeProbeOp asks only for a size. The free functions drive these operations to their
 * end and return plain values. Operations move their members into the result, so they are good for
 * one result only.
 */
#include "core/updates/update_check.hpp"

#include <algorithm>

namespace velmar {

namespace fs = std::filesystem;

// Models that could not be determined do not count, so a report can hold entries and still have
// nothing to offer.
bool UpdateReport::has_anything() const {
  return app.has_value() ||
         std::any_of(models.begin(), models.end(), [](const ModelUpdate& m) { return m.status == UpdateStatus::UpdateAvailable; });
}

// ---- one model ----

ModelCheckOp::ModelCheckOp(const ModelStore& store, std::string code, std::string variant, Result<DownloadSource> source)
    : store_(&store) {
  update_.code = std::move(code);
  update_.variant = std::move(variant);
  if (source) {
    update_.name = std::move(source->entry.name);
    update_.url = std::move(source->url);
  } else {
    // A constructor cannot return a failure, so it is kept and given back by the first poll.
    source_error_ = std::move(source.error());
  }
}

std::optional<Result<ModelUpdate>> ModelCheckOp::poll(HttpMulti& io) {
  // An absent probe_ marks the first poll. The local file is checked here, so a missing model
  // fails before any probe is set up.
  if (!probe_) {
    if (source_error_) return fail(std::move(*source_error_));
    auto path = store_->model_path(update_.variant, update_.code);
    if (!path) return fail(path.error());
    path_ = std::move(*path);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path_, ec);
    if (ec) return fail(CoreError::io(path_, ec));
    update_.local_size = size;
    probe_.emplace(update_.url);
  }
  auto probe = probe_->poll(io);
  if (!probe) return std::nullopt;
  return judge(std::move(*probe));
}

// Failing to reach the server is not an error of the check: the model keeps its local data and
// stays undetermined. Failing to hash the local file is an error.
std::optional<Result<ModelUpdate>> ModelCheckOp::judge(Result<ProbeResult> probe) {
  if (!probe) return std::move(update_);  // Undetermined, no remote values
  const auto record = Provenance::read(path_);
  std::optional<std::string> local;
  // The local hash is worked out only if the server named one to compare it with.
  if (probe->sha256) {
    auto hash = local_sha256(path_, update_.url, update_.local_size, record);
    if (!hash) return fail(hash.error());
    local = std::move(*hash);
  }
  // Has to run before the moves below, which empty the hash and the ETag in the probe result.
  update_.status = update_status(*probe, local, record);
  update_.remote_size = probe->size;
  update_.remote_sha256 = std::move(probe->sha256);
  update_.remote_etag = std::move(probe->etag);
  return std::move(update_);
}

// ---- every model ----

std::optional<Result<std::vector<ModelUpdate>>> ModelUpdatesOp::poll(HttpMulti& io) {
  // The first poll lists the models and builds the window; later polls only move it on. An
  // unreadable list or catalogue ends the operation at once.
  if (!window_) {
    auto installed = store_->list_installed();
    if (!installed) return fail(installed.error());
    auto catalog = store_->catalog();
    if (!catalog) return fail(catalog.error());
    std::vector<ModelCheckOp> checks;
    for (InstalledModel& m : *installed) {
      // Models that do not belong to the catalogue are left out of the result altogether.
      if (!is_catalogue_model(*catalog, m)) continue;
      // Reads m.code and m.source, so it must come before the next statement moves them away. A
      // failed lookup goes into the check and comes out of its first poll.
      auto source = download_source_in(*catalog, m.code, m.source);
      checks.emplace_back(*store_, std::move(m.code), std::move(m.source), std::move(source));
    }
    window_.emplace(std::move(checks), kMaxModelChecks);
  }
  auto done = window_->poll(io);
  if (!done) return std::nullopt;
  std::vector<ModelUpdate> out;
  for (auto& r : *done) {
    // One failed check discards the whole list. A model whose probe failed does not do this, since
    // judge returns it as a value.
    if (!r) return fail(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// ---- sizes ----

SizeProbeOp::SizeProbeOp(std::string code, std::optional<std::string> url) : code_(std::move(code)) {
  if (url) probe_.emplace(std::move(*url));
}

std::optional<std::pair<std::string, std::optional<std::uint64_t>>> SizeProbeOp::poll(HttpMulti& io) {
  // Without a URL there is nothing to ask, so the first poll answers with an unknown size.
  if (!probe_) return std::pair{std::move(code_), std::optional<std::uint64_t>{}};
  auto r = probe_->poll(io);
  if (!r) return std::nullopt;
  // A failed probe and a response without a size look the same to the caller: the code with no
  // size.
  return std::pair{std::move(code_), *r ? (*r)->size : std::nullopt};
}

// ---- the whole check ----

UpdateReport check_all_updates(const ModelStore& store, const UpdateSettings& settings, std::string_view running_version) {
  HttpMulti io;
  ManifestFetch release_op(settings.manifest_url);
  ModelUpdatesOp models_op(store);
  std::optional<Result<ReleaseManifest>> release;
  std::optional<Result<std::vector<ModelUpdate>>> models;
  for (;;) {
    // A half that has its result is not polled again while the other goes on.
    if (!release) release = release_op.poll(io);
    if (!models) models = models_op.poll(io);
    if (release && models) break;
    io.wait(std::chrono::milliseconds(50));
  }
  UpdateReport report;
  if (*models) report.models = std::move(**models);
  if (*release) {
    report.app = app_release_update(**release, running_version, platform_key(), settings.download_page);
    report.reachable = true;
  } else {
    // Without the manifest, one model with a determined status is enough to show that a server
    // answered. With no models, or only undetermined ones, the report is not reachable.
    report.reachable = std::any_of(report.models.begin(), report.models.end(),
                                   [](const ModelUpdate& m) { return m.status != UpdateStatus::Undetermined; });
  }
  return report;
}

Result<std::vector<ModelUpdate>> check_model_updates(const ModelStore& store) {
  ModelUpdatesOp op(store);
  return run_op(op);
}

Result<ModelUpdate> check_model_update(const ModelStore& store, std::string_view code, std::string_view variant) {
  // A failed source lookup is passed into the operation, so it returns to the caller through the
  // same path as the other errors.
  ModelCheckOp op(store, std::string(code), std::string(variant), store.download_source(code, variant));
  return run_op(op);
}

std::pair<std::string, std::optional<std::uint64_t>> probe_model_size(std::string code, std::optional<std::string> url) {
  SizeProbeOp op(std::move(code), std::move(url));
  return run_op(op);
}

std::vector<std::pair<std::string, std::optional<std::uint64_t>>> probe_model_sizes(const ModelStore& store,
                                                                                   const std::vector<std::string>& codes,
                                                                                   std::string_view variant) {
  // A catalogue that cannot be read counts as empty, so the codes get unknown sizes instead of an
  // error.
  const CatalogFile catalog = store.catalog().value_or(CatalogFile{});
  std::vector<SizeProbeOp> probes;
  for (const std::string& code : codes) {
    auto entry = std::find_if(catalog.languages.begin(), catalog.languages.end(), [&](const CatalogEntry& e) { return e.code == code; });
    // A code missing from the catalogue still gets an operation, one without a URL, so it is
    // answered and not dropped.
    probes.emplace_back(code, entry != catalog.languages.end() ? entry->url_for(variant) : std::nullopt);
  }
  OpWindow<SizeProbeOp> window(std::move(probes), kMaxSizeProbes);
  return run_op(window);
}

}  // namespace velmar
