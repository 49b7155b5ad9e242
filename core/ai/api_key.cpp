/*
 * Keeps API keys in the desktop keychain through libsecret, which is bound at run time, so a
 * missing library becomes an ordinary error result. The free functions at the end pass each call
 * to the current store: the one given to set_key_store, or the Secret Service store when none is
 * set. That store gets the library first, then makes a blocking libsecret call that finds entries
 * by service and account. Failures from binding and from libsecret come back as config errors
 * prefixed with "keychain".
 */
#include "core/ai/api_key.hpp"

#include <atomic>
#include <cstring>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "core/util/library.hpp"
#include "core/util/utf8.hpp"

namespace velmar {

namespace {

// Part of the lookup attributes in load, store and remove. If it changes, keys saved under the old
// value are no longer found.
constexpr const char* kService = "velmar-dazezaz";

// GLib's g_error_free is found through libsecret, which depends on it.
#define VELMAR_SECRET_ENTRIES(X)                                                             \
  X(secret_password_lookup_sync) X(secret_password_store_sync) X(secret_password_clear_sync) \
  X(secret_password_free) X(g_error_free)
struct SecretLibrary {
  static constexpr const char* file = "libsecret-1.so.0";
  VELMAR_LIBRARY_ENTRIES(VELMAR_SECRET_ENTRIES)
};

// Entries are found by their service and account attributes alone, whoever made them.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema out;
    // The zeroed rest of the attribute array matters: libsecret stops at the first attribute whose
    // name is null.
    std::memset(&out, 0, sizeof out);
    out.name = "uz.velmar.Dazezaz.ApiKey";
    out.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    out.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    out.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return out;
  }();
  return &s;
}

CoreError keychain_error(std::string_view text) { return CoreError::config(fmt::format("keychain: {}", text)); }

// Takes over the error and frees it, so the caller must not touch it afterwards. The message is
// copied first because it belongs to the error. A null error is accepted and reads "unknown
// failure".
CoreError keychain_error(const SecretLibrary& lib, GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown failure";
  if (error != nullptr) lib.g_error_free(error);
  return keychain_error(text);
}

Result<const SecretLibrary*> secret_library() {
  auto lib = bound_library<SecretLibrary>();
  if (!lib) return fail(keychain_error(lib.error()));
  return *lib;
}

class SecretServiceKeyStore final : public KeyStore {
 public:
  // Has three outcomes: an error when the library or the lookup fails, an empty optional when no
  // entry matches, and the key otherwise.
  Result<std::optional<std::string>> load(std::string_view account) override {
    auto lib = secret_library();
    if (!lib) return fail(lib.error());
    // A string_view need not end in a null character, so a copy supplies the C string that
    // libsecret expects.
    const std::string acc(account);
    GError* error = nullptr;
    // The attributes are passed as name and value pairs in a variable argument list, and the
    // closing nullptr is what ends it.
    gchar* secret = (*lib)->secret_password_lookup_sync(schema(), nullptr, &error, "service", kService, "account",
                                                        acc.c_str(), nullptr);
    if (error != nullptr) return fail(keychain_error(**lib, error));
    if (secret == nullptr) return std::optional<std::string>{};
    // Copied before the release below, since the buffer belongs to libsecret and has to go back
    // through its own free function.
    std::optional<std::string> out(secret);
    (*lib)->secret_password_free(secret);
    return out;
  }

  // libsecret updates an entry that already has these attributes, so storing again for an account
  // replaces its key.
  Status store(std::string_view account, std::string_view key) override {
    auto lib = secret_library();
    if (!lib) return fail(lib.error());
    const std::string acc(account);
    const std::string secret(key);
    const std::string label = fmt::format("{} API key ({})", kService, acc);
    GError* error = nullptr;
    const gboolean ok =
        (*lib)->secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                           &error, "service", kService, "account", acc.c_str(), nullptr);
    if (!ok || error != nullptr) return fail(keychain_error(**lib, error));
    return {};
  }

  Status remove(std::string_view account) override {
    auto lib = secret_library();
    if (!lib) return fail(lib.error());
    const std::string acc(account);
    GError* error = nullptr;
    (*lib)->secret_password_clear_sync(schema(), nullptr, &error, "service", kService, "account", acc.c_str(), nullptr);
    // Only the error decides. The call's return value, which is false when nothing matched, is
    // ignored, so removing a key that does not exist succeeds.
    if (error != nullptr) return fail(keychain_error(**lib, error));
    return {};
  }
};

std::atomic<KeyStore*> installed{nullptr};

KeyStore& current() {
  KeyStore* s = installed.load();
  return s != nullptr ? *s : secret_service_key_store();
}

}  // namespace

KeyStore& secret_service_key_store() {
  static SecretServiceKeyStore store;
  return store;
}

// The pointer is kept without ownership, so the store must outlive its use here. Passing null
// brings back the Secret Service store.
void set_key_store(KeyStore* store) { installed.store(store); }

Result<std::optional<std::string>> load_api_key(std::string_view account) { return current().load(account); }

Status store_api_key(std::string_view account, std::string_view key) {
  // A key of nothing but whitespace is refused before any store is reached. Trimming serves the
  // test only; an accepted key is passed on exactly as given.
  if (trim(key).empty()) return fail(CoreError::config(fmt::format("keychain: refusing to store a blank API key for {}", account)));
  return current().store(account, key);
}

Status delete_api_key(std::string_view account) { return current().remove(account); }

}  // namespace velmar
