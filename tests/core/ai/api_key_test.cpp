// Against the session's real Secret Service (scripts/test-env starts one).
#include "core/ai/api_key.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace velmar {
namespace {

// Accounts of this process only, so parallel tests never meet.
std::string account(std::string_view name) { return fmt::format("test-{}-{}", name, ::getpid()); }

TEST(ApiKeyStore, RoundTripReplaceAndDelete) {
  const std::string acc = account("round-trip");
  auto missing = load_api_key(acc);
  ASSERT_TRUE(missing.has_value()) << missing.error();
  EXPECT_FALSE(missing->has_value());
  ASSERT_TRUE(delete_api_key(acc).has_value()) << "deleting a missing entry succeeds";

  ASSERT_TRUE(store_api_key(acc, " sk-ant-1 ").has_value());
  EXPECT_EQ(load_api_key(acc).value(), " sk-ant-1 ") << "stored and read back unchanged";
  ASSERT_TRUE(store_api_key(acc, "sk-ключ-2").has_value());
  EXPECT_EQ(load_api_key(acc).value(), "sk-ключ-2") << "storing again replaces the key";

  ASSERT_TRUE(delete_api_key(acc).has_value());
  EXPECT_EQ(load_api_key(acc).value(), std::nullopt);
  ASSERT_TRUE(delete_api_key(acc).has_value());
}

TEST(ApiKeyStore, AccountsAreSeparate) {
  const std::string a = account("a");
  const std::string b = account("b");
  ASSERT_TRUE(store_api_key(a, "key-a").has_value());
  ASSERT_TRUE(store_api_key(b, "key-b").has_value());
  ASSERT_TRUE(delete_api_key(a).has_value());
  EXPECT_EQ(load_api_key(a).value(), std::nullopt);
  EXPECT_EQ(load_api_key(b).value(), "key-b");
  ASSERT_TRUE(delete_api_key(b).has_value());
}

TEST(ApiKeyStore, BlankKeyIsNeverStoredAndTheStoredKeyStays) {
  const std::string acc = account("blank");
  ASSERT_TRUE(store_api_key(acc, "kept").has_value());
  for (std::string_view blank : {"", "   ", "\t\n\u00A0"}) {
    auto s = store_api_key(acc, blank);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), fmt::format("configuration error: keychain: refusing to store a blank API key for {}", acc));
    EXPECT_EQ(load_api_key(acc).value(), "kept");
  }
  ASSERT_TRUE(delete_api_key(acc).has_value());
}

}  // namespace
}  // namespace velmar
