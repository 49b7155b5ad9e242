// Per-model locks shared by every model store of the application.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/job_context.hpp"
#include "core/util/fd.hpp"

namespace velmar {

namespace detail {
struct ModelKeyQueue;
struct ModelLockTable;
}  // namespace detail

// Holds one model key; dropping it (or moving it away and dropping that) releases the key.
class ModelLockGuard {
 public:
  ModelLockGuard() = default;
  ModelLockGuard(ModelLockGuard&&) noexcept = default;
  ModelLockGuard& operator=(ModelLockGuard&& other) noexcept;
  ModelLockGuard(const ModelLockGuard&) = delete;
  ModelLockGuard& operator=(const ModelLockGuard&) = delete;
  ~ModelLockGuard() { release(); }

  bool owns_lock() const { return queue_ != nullptr; }

 private:
  friend class ModelLocks;
  explicit ModelLockGuard(std::shared_ptr<detail::ModelKeyQueue> queue) : queue_(std::move(queue)) {}
  void release();
  std::shared_ptr<detail::ModelKeyQueue> queue_;
};

struct ModelLock {
  ModelLockGuard guard;
  bool waited = false;  // another holder had the key when the call began
  UniqueFd file;        // the key's lock file, when held across processes
};

// A handle on one table of per-key locks; copies share the table. Waiters of a key are
// served first come, first served. Keys are compared byte for byte.
class ModelLocks {
 public:
  ModelLocks();  // a fresh, empty table

  // Blocks the calling job thread until the key is free, or until the token is set
  // (looked at every 50 ms): then Cancelled, and the place in the queue is given up.
  Result<ModelLock> lock(std::string key, const CancelToken& cancel) const;

  // Keys ever locked on this table (entries are never removed).
  std::size_t key_count() const;
  // Holder and waiters of one key at this moment (0 for an unknown key).
  std::size_t queue_length(std::string_view key) const;

  bool shares_table_with(const ModelLocks& other) const { return table_ == other.table_; }

 private:
  std::shared_ptr<detail::ModelLockTable> table_;
};

}  // namespace velmar
