// API keys of the AI providers in the operating system's credential store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace velmar {

// One secret text per account (the provider id) of the service "velmar-dazezaz".
// Failures are Config "keychain: ..." with the store's own description.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // Nothing when no entry exists; that is no failure.
  virtual Result<std::optional<std::string>> load(std::string_view account) = 0;
  // Creates the entry or replaces its secret.
  virtual Status store(std::string_view account, std::string_view key) = 0;
  // A missing entry counts as removed.
  virtual Status remove(std::string_view account) = 0;
};

// The Secret Service (libsecret) store of the session.
KeyStore& secret_service_key_store();

// The store the three operations below use; nullptr puts the Secret Service back.
// Tests of other modules install a fake here.
void set_key_store(KeyStore* store);

Result<std::optional<std::string>> load_api_key(std::string_view account);

// A key that is empty after trimming white space is refused (Config) and the stored
// key stays; any other key is stored unchanged.
Status store_api_key(std::string_view account, std::string_view key);

Status delete_api_key(std::string_view account);

}  // namespace velmar
