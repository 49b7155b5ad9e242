// The settings screen's key row against the session's real Secret Service (scripts/test-env).
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/ai/api_key.hpp"
#include "tests/app/screens/settings_fixture.hpp"

namespace velmar {
namespace {

TEST(SettingsKeyring, SaveStoresTheKeyOnlyInTheStoreAndRemoveDeletesIt) {
  const std::string key = fmt::format("sk-ant-keyring-{}", ::getpid());
  test::SettingsFixture f;
  f.app->settings.ai.provider = "anthropic";
  ASSERT_TRUE(delete_api_key("anthropic"));
  f.start();
  ASSERT_TRUE(f.shown("settings.key_missing"));
  f.type("settings.api_key_field", " " + key);
  ASSERT_TRUE(f.click("settings.save_key"));
  ASSERT_TRUE(f.frames_until([&] { return f.shown("settings.key_stored"); }));
  EXPECT_EQ(load_api_key("anthropic").value(), key);
  ASSERT_TRUE(f.click("settings.save"));
  EXPECT_EQ(f.files_holding(key), std::vector<std::filesystem::path>{});
  for (const Toast& t : f.app->notices.toasts) EXPECT_EQ(t.message.find(key), std::string::npos);

  ASSERT_TRUE(f.click("settings.remove_key"));
  ASSERT_TRUE(f.frames_until([&] { return f.shown("settings.key_missing"); }));
  EXPECT_EQ(load_api_key("anthropic").value(), std::nullopt);
}

}  // namespace
}  // namespace velmar
