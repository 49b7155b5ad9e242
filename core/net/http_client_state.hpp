// The shared state behind HttpClient handles; for the client's code and its tests.
// libcurl's header for its types only: its functions are called through the client's table.
#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <functional>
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
  // The clock the stall guard reads; tests run it fast.
  std::function<std::chrono::steady_clock::time_point()> stall_clock = &std::chrono::steady_clock::now;
  // libcurl's share of DNS answers and TLS sessions, made on the first request.
  std::once_flag share_once;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // Idle multi handles with their cached connections, reused by send().
  std::mutex pool_mutex;
  std::vector<CURLM*> idle;

  ~HttpClientState();
};

}  // namespace velmar
