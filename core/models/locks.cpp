/*
 * Hands out one lock per string key in order of arrival. ModelLocks::lock takes a ticket from the
 * key's queue and waits until `serving` reaches it; the guard it returns moves `serving` on when
 * released and wakes the waiters. The table's mutex covers only finding the queue and is let go
 * before the queue's own is taken, so a wait for one key does not block the others.
 */
#include "core/models/locks.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <unordered_map>

namespace velmar {

namespace detail {

// One key: a ticket per caller, served in ticket order; tickets given up are passed over.
struct ModelKeyQueue {
  std::mutex mutex;
  std::condition_variable turn;
  std::uint64_t next_ticket = 0;
  // The ticket that holds the key, or next_ticket when the key is free.
  std::uint64_t serving = 0;
  std::set<std::uint64_t> given_up;  // waiting tickets whose callers were cancelled

  // The next ticket still wanted; called holding `mutex`.
  void advance() {
    // Serving 3 with 4 and 5 given up moves on to 6.
    ++serving;
    while (given_up.erase(serving) != 0) ++serving;
  }
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct ModelLockTable {
  mutable std::mutex mutex;  // held only for one lookup or insertion
  std::unordered_map<std::string, std::shared_ptr<ModelKeyQueue>, StringHash, std::equal_to<>> keys;
};

}  // namespace detail

ModelLockGuard& ModelLockGuard::operator=(ModelLockGuard&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

void ModelLockGuard::release() {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->advance();
  }
  // All are woken, since only the waiter whose ticket is up may go on and waking one could pick
  // another.
  queue_->turn.notify_all();
  queue_.reset();
}

ModelLocks::ModelLocks() : table_(std::make_shared<detail::ModelLockTable>()) {}

Result<ModelLock> ModelLocks::lock(std::string key, const CancelToken& cancel) const {
  std::shared_ptr<detail::ModelKeyQueue> queue;
  {
    std::lock_guard lock(table_->mutex);
    auto [it, inserted] = table_->keys.try_emplace(std::move(key));
    if (inserted) it->second = std::make_shared<detail::ModelKeyQueue>();
    queue = it->second;
  }
  std::unique_lock lock(queue->mutex);
  const std::uint64_t ticket = queue->next_ticket++;
  const bool waited = ticket != queue->serving;
  while (queue->serving != ticket) {
    if (cancel.is_cancelled()) {
      queue->given_up.insert(ticket);
      return fail(CoreError::cancelled());
    }
    queue->turn.wait_for(lock, std::chrono::milliseconds(50));
  }
  lock.unlock();
  return ModelLock{ModelLockGuard(std::move(queue)), waited, UniqueFd()};
}

std::size_t ModelLocks::key_count() const {
  std::lock_guard lock(table_->mutex);
  return table_->keys.size();
}

std::size_t ModelLocks::queue_length(std::string_view key) const {
  std::shared_ptr<detail::ModelKeyQueue> queue;
  {
    std::lock_guard lock(table_->mutex);
    auto it = table_->keys.find(key);
    if (it == table_->keys.end()) return 0;
    queue = it->second;
  }
  std::lock_guard lock(queue->mutex);
  // With next ticket 6, serving 3 and 4 given up this is 6 - 3 - 1 = 2: holder 3 and waiter 5.
  return static_cast<std::size_t>(queue->next_ticket - queue->serving - queue->given_up.size());
}

}  // namespace velmar
