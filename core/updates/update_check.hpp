// The update check: the application release and every downloaded model, judged from
// HEAD answers and provenance sidecars, on one thread over one HttpMulti.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config/settings.hpp"
#include "core/error.hpp"
#include "core/models/store.hpp"
#include "core/net/http_client.hpp"
#include "core/net/op_window.hpp"
#include "core/provenance/probe.hpp"
#include "core/release/release.hpp"

namespace velmar {

inline constexpr std::size_t kMaxModelChecks = 6;  // at once
inline constexpr std::size_t kMaxSizeProbes = 6;   // at once

struct ModelUpdate {
  std::optional<std::uint64_t> remote_size;
  std::optional<std::string> remote_sha256;
  std::optional<std::string> remote_etag;
  std::string code;
  std::string name;     // the catalogue's display name
  std::string url;      // the download address that was probed
  std::string variant;  // the folder the installed file lies in
  std::uint64_t local_size = 0;
  UpdateStatus status = UpdateStatus::Undetermined;
  bool operator==(const ModelUpdate&) const = default;
};

struct UpdateReport {
  std::optional<AppRelease> app;
  std::vector<ModelUpdate> models;  // in the order the checks finished
  bool reachable = false;           // the manifest was read, or some model could be compared
  bool operator==(const UpdateReport&) const = default;

  // An app offer, or a model with UpdateAvailable.
  bool has_anything() const;
};

// One installed model's check as an operation on the caller's HttpMulti (the protocol of
// ProbeOp). Its file work (size, sidecar, hashing) runs synchronously inside poll(). It
// refers to the store until it completes; so does ModelUpdatesOp.
class ModelCheckOp {
 public:
  // `source` is the model's download location, or why it has none.
  ModelCheckOp(const ModelStore& store, std::string code, std::string variant, Result<DownloadSource> source);
  std::optional<Result<ModelUpdate>> poll(HttpMulti& io);

 private:
  std::optional<Result<ModelUpdate>> judge(Result<ProbeResult> probe);
  const ModelStore* store_;
  ModelUpdate update_;
  std::optional<CoreError> source_error_;
  std::filesystem::path path_;
  std::optional<ProbeOp> probe_;
};

// Every downloaded model of the store that the catalogue has a location for, at most 6 at
// once; the entries in the order of completion. The first failure in completion order
// (listing, catalogue, path, size, hashing, sidecar write) fails the whole list; a failed
// probe only makes that model Undetermined.
class ModelUpdatesOp {
 public:
  explicit ModelUpdatesOp(const ModelStore& store) : store_(&store) {}
  std::optional<Result<std::vector<ModelUpdate>>> poll(HttpMulti& io);

 private:
  const ModelStore* store_;
  std::optional<OpWindow<ModelCheckOp>> window_;
};

// One size probe: (code, size); no address, or any failure, gives no size.
class SizeProbeOp {
 public:
  SizeProbeOp(std::string code, std::optional<std::string> url);
  std::optional<std::pair<std::string, std::optional<std::uint64_t>>> poll(HttpMulti& io);

 private:
  std::string code_;
  std::optional<ProbeOp> probe_;
};

// Never fails: the release and the model side run together; failures only leave things out.
UpdateReport check_all_updates(const ModelStore& store, const UpdateSettings& settings, std::string_view running_version);

// The blocking forms of the operations above, each on a multi handle of its own.
Result<std::vector<ModelUpdate>> check_model_updates(const ModelStore& store);
Result<ModelUpdate> check_model_update(const ModelStore& store, std::string_view code, std::string_view variant);
std::pair<std::string, std::optional<std::uint64_t>> probe_model_size(std::string code, std::optional<std::string> url);
// Sizes of the codes' downloads for the variant, at most 6 probes at once, in the order of
// completion; codes without a catalogue location get no size and make no request.
std::vector<std::pair<std::string, std::optional<std::uint64_t>>> probe_model_sizes(const ModelStore& store,
                                                                                   const std::vector<std::string>& codes,
                                                                                   std::string_view variant);

}  // namespace velmar
