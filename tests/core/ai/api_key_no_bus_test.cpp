// Without a session bus every key operation fails with the keychain error. Each case
// runs in a process of its own, before anything touched the bus.
#include "core/ai/api_key.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/child.hpp"
#include "tests/support/env.hpp"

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
  if (!test::fresh_process()) return;
  test::EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", nullptr);
  env.set("DISPLAY", nullptr);
  env.set("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir");
  expect_keychain_errors();
}

TEST(ApiKeyNoBus, BusAddressWithNothingBehindIt) {
  if (!test::fresh_process()) return;
  test::EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent-runtime-dir/bus");
  expect_keychain_errors();
}

}  // namespace
}  // namespace velmar
