// Without a session bus every key operation fails with the keychain error. Each case
// runs in a process of its own (one CTest test each), before anything touched the bus.
#include "core/ai/api_key.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmar {
namespace {

void expect_keychain_errors() {
  const auto load = load_api_key("anthropic");
  ASSERT_FALSE(load.has_value());
  const auto store = store_api_key("anthropic", "sk-test");
  ASSERT_FALSE(store.has_value());
  const auto remove = delete_api_key("anthropic");
  ASSERT_FALSE(remove.has_value());
  for (const CoreError& e : {load.error(), store.error(), remove.error()}) {
    EXPECT_TRUE(e.is(CoreError::Kind::Config));
    EXPECT_TRUE(e.message().starts_with("configuration error: keychain: ")) << e.message();
    EXPECT_GT(e.message().size(), std::string_view("configuration error: keychain: ").size());
    EXPECT_EQ(e.message().find("sk-test"), std::string::npos);
  }
}

TEST(ApiKeyNoBus, NoBusAddressAndNoDisplay) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir", 1);
  expect_keychain_errors();
}

TEST(ApiKeyNoBus, BusAddressWithNothingBehindIt) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-runtime-dir/bus", 1);
  expect_keychain_errors();
}

}  // namespace
}  // namespace velmar
