// An in-memory credential store that tests put in place of the Secret Service.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/ai/api_key.hpp"

namespace velmar::test {

class FakeKeyStore final : public KeyStore {
 public:
  // Installs itself for its lifetime.
  FakeKeyStore() { set_key_store(this); }
  ~FakeKeyStore() override { set_key_store(nullptr); }
  FakeKeyStore(const FakeKeyStore&) = delete;
  FakeKeyStore& operator=(const FakeKeyStore&) = delete;

  Result<std::optional<std::string>> load(std::string_view account) override;
  Status store(std::string_view account, std::string_view key) override;
  Status remove(std::string_view account) override;

  // Every operation fails with this keychain error while it is set.
  void fail_with(std::optional<std::string> error);
  // While held, store() waits (a keyring waiting to be unlocked).
  void hold_stores(bool held);
  // How many times load() was called.
  int loads() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::map<std::string, std::string, std::less<>> keys_;
  std::optional<std::string> error_;
  int loads_ = 0;
};

}  // namespace velmar::test
