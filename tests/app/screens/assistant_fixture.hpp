// An App showing one assistant screen, with an AI stand-in on 127.0.0.1 as its
// provider and an in-memory credential store.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app/app.hpp"
#include "core/ai/api_key.hpp"
#include "tests/support/ai_stand_in.hpp"
#include "tests/support/fake_key_store.hpp"
#include "tests/support/gui/harness.hpp"

namespace velmar::test {

template <class S>
struct AssistantFixture : AppFixture {
  explicit AssistantFixture(ScreenId id, AiStandIn::Api api = AiStandIn::Api::Anthropic) : stand_in(api) {
    app->i18n.current = UiLanguage::en;
    app->settings.ai.provider = api == AiStandIn::Api::Anthropic ? "anthropic" : "local";
    app->settings.ai.base_url = stand_in.base_url();
    app->settings.ai.local_base_url = stand_in.base_url();
    if (api == AiStandIn::Api::Anthropic) {
      EXPECT_TRUE(store_api_key("anthropic", "sk-ant-test-key"));
    }
    auto owned = std::make_unique<S>();
    screen = owned.get();
    app->screens[id] = std::move(owned);
    app->nav.current = id;
  }
  // Clicks and draws one more frame, so the record shows what the click changed.
  bool click(std::string_view key) {
    const bool found = AppFixture::click(key);
    frame();
    return found;
  }
  // The user message of the stand-in's n-th request.
  std::string user_message(std::size_t n) const {
    const auto seen = stand_in.requests();
    if (n >= seen.size()) return {};
    const nlohmann::json body = nlohmann::json::parse(seen[n].body);
    for (const auto& m : body.at("messages"))
      if (m.at("role") == "user") return m.at("content").get<std::string>();
    return {};
  }
  // The texts of the notices shown.
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const Toast& t : app->notices.toasts) out.push_back(t.message);
    return out;
  }

  FakeKeyStore keys;
  AiStandIn stand_in;
  S* screen = nullptr;
};

}  // namespace velmar::test
