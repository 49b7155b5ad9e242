// A local recognition-model host: GET and HEAD of /<variant>/<code>.traineddata with
// small valid model files, requests that can be held until released, paths that fail,
// and the peak of GET and HEAD requests in flight.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/settings.hpp"
#include "tests/support/local_server.hpp"

namespace velmar::test {

// A model file of one component whose payload makes it `size` bytes long (at least 13).
std::string model_file_bytes(std::size_t size);

class ModelHost {
 public:
  ModelHost();
  ~ModelHost();

  // Sources "best" and "fast" at this host, for ModelSettings::sources.
  std::vector<ModelSource> sources() const;
  std::string url(std::string_view variant, std::string_view code) const;

  // The body served for a model (default: model_file_bytes(kDefaultSize)).
  void set_model(std::string_view variant, std::string_view code, std::string bytes);
  // Answers 404 for the model from now on (true) or serves it again (false).
  void set_missing(std::string_view variant, std::string_view code, bool missing);
  // HEAD answers name no size for the model.
  void set_sizeless(std::string_view variant, std::string_view code);
  // While held, GET requests wait before answering; HEAD requests wait `head_delay`.
  void hold();
  void release();
  std::chrono::milliseconds head_delay{0};

  // Waits (at most 10 s) until `n` GET requests are in flight at once.
  bool wait_for_gets_in_flight(int n);
  // The models asked for by GET, "<variant>/<code>", in arrival order.
  std::vector<std::string> requested() const;

  std::atomic<int> gets_in_flight{0}, gets_peak{0}, heads_in_flight{0}, heads_peak{0}, heads{0};
  static constexpr std::size_t kDefaultSize = 4096;

 private:
  struct Model {
    std::string bytes;
    bool missing = false;
    bool sizeless = false;
  };
  static std::string model_path(std::string_view variant, std::string_view code);
  Model& entry(const std::string& path);  // under mutex_; made with the default body
  Model model_for(const std::string& path);
  static void raise_peak(std::atomic<int>& in_flight, std::atomic<int>& peak);

  LocalServer server_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, Model> models_;  // by "/<variant>/<code>.traineddata"
  std::vector<std::string> requested_;
  bool held_ = false;
  bool stopping_ = false;
};

}  // namespace velmar::test
