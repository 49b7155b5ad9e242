/*
 * Keeps the keys in a map and lets a test make the operations fail or stores wait. One mutex
 * covers the keys, the error, the hold and the counter, so the test can change them while another
 * thread is in an operation.
 */
#include "tests/support/fake_key_store.hpp"

#include <fmt/format.h>

namespace velmar::test {

Result<std::optional<std::string>> FakeKeyStore::load(std::string_view account) {
  std::lock_guard lock(mutex_);
  // Counted before the error check, so failed loads count too. An unknown account is a success
  // without a value.
  ++loads_;
  if (error_) return fail(CoreError::config(fmt::format("keychain: {}", *error_)));
  const auto it = keys_.find(account);
  if (it == keys_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

Status FakeKeyStore::store(std::string_view account, std::string_view key) {
  std::unique_lock lock(mutex_);
  // Waiting gives up the mutex, so the other methods still work during a hold. The error is looked
  // at afterwards: one set during the hold fails this store.
  released_.wait(lock, [&] { return !held_; });
  if (error_) return fail(CoreError::config(fmt::format("keychain: {}", *error_)));
  keys_.insert_or_assign(std::string(account), std::string(key));
  return {};
}

Status FakeKeyStore::remove(std::string_view account) {
  std::lock_guard lock(mutex_);
  if (error_) return fail(CoreError::config(fmt::format("keychain: {}", *error_)));
  // Removing an account that has no key succeeds.
  if (const auto it = keys_.find(account); it != keys_.end()) keys_.erase(it);
  return {};
}

void FakeKeyStore::fail_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

void FakeKeyStore::hold_stores(bool held) {
  {
    std::lock_guard lock(mutex_);
    held_ = held;
  }
  released_.notify_all();
}

int FakeKeyStore::loads() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

}  // namespace velmar::test
