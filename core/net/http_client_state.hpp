// The shared state behind HttpClient handles; for the client's code and its tests.
#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/net/http_client.hpp"

namespace velmar {

struct HttpClientState {
  std::optional<std::chrono::milliseconds> time_limit;
  RedirectPolicy policy;
  std::string ca_file;  // empty: the system's root certificates
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Idle multi handles with their cached connections, reused by send().
  std::mutex pool_mutex;
  std::vector<CURLM*> idle;

  ~HttpClientState() {
    for (CURLM* m : idle) curl_multi_cleanup(m);
    if (share != nullptr) curl_share_cleanup(share);
  }
};

}  // namespace velmar
