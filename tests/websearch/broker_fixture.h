#pragma once

// A search broker scripted on the loopback test server, a second server that
// must never be reached, and the broker settings that point at the first.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/broker_settings.h"
#include "core/web_search_broker.h"
#include "protocol/provider_config.h"
#include "scripted_http/scripted_http_server.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace brackwen::websearch_testing {

namespace scripted = brackwen::testing::scripted;

inline constexpr const char* kToken = "broker-token-5e1f";
inline constexpr const char* kTrustToken = "trust-token-77c2";

// Five results in the broker's answer form.
inline nlohmann::json five_results(const std::string& query = "zlib release") {
    nlohmann::json results = nlohmann::json::array();
    for (int i = 1; i <= 5; ++i)
        results.push_back({{"title", "Result " + std::to_string(i)},
                           {"url", "https://example.org/" + std::to_string(i)},
                           {"snippet", "Snippet " + std::to_string(i)},
                           {"source", i == 1 ? nlohmann::json("Example") : nlohmann::json(nullptr)}});
    return {{"ok", true}, {"query", query}, {"provider", "mock-search"}, {"results", results}};
}

// The broker's own headers of a recorded request, in the order sent.
inline std::vector<std::pair<std::string, std::string>> broker_headers(const scripted::Request& request) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, value] : request.headers) {
        const std::string lower = brackwen::testing::raw::lower(name);
        if (lower == "accept" || lower == "content-type" || lower == "authorization" ||
            lower.starts_with("x-brackwen-"))
            out.emplace_back(name, value);
    }
    return out;
}

class BrokerKit {
  public:
    BrokerKit() {
        env.set("BRACKWEN_HOME", home.str())
            .set("no_proxy", "127.0.0.1,localhost")
            .set("NO_PROXY", "127.0.0.1,localhost")
            .unset("http_proxy")
            .unset("HTTP_PROXY")
            .unset("https_proxy")
            .unset("HTTPS_PROXY")
            .unset("all_proxy")
            .unset("ALL_PROXY");
    }

    // Enabled, pointing at `server` under /broker, with a padded token and
    // all three account values.
    std::optional<protocol::AiWebSearchBrokerConfig> broker_config(
        const std::string& fallback_mode = "whenProviderSearchUnavailable") const {
        protocol::AiWebSearchBrokerConfig config;
        config.enabled = true;
        config.base_url = server.origin() + "/broker";
        config.token = std::string("  ") + kToken + " ";
        config.fallback_mode = fallback_mode;
        config.account_username = "ada";
        config.account_device_id = "device-7";
        config.account_device_trust_token = kTrustToken;
        return config;
    }

    static core::NormalizedWebSearchBrokerConfig normalized(
        const std::optional<protocol::AiWebSearchBrokerConfig>& config) {
        auto n = core::normalize_web_search_broker_config(config);
        EXPECT_TRUE(n) << n.message();
        return n ? *n : core::NormalizedWebSearchBrokerConfig{};
    }

    Result<core::WebSearchBrokerResponse> search(std::string_view query) const {
        return core::run_web_search_broker_search(normalized(broker_config()), query, "en-US",
                                                  CancellationToken(), {});
    }

    // An origin on which nothing listens.
    static std::string closed_port_origin() {
        scripted::ScriptedHttpServer gone;
        const std::string origin = gone.origin();
        gone.stop();
        return origin;
    }

    testing::TempDir home{"brackwen-websearch"};
    testing::EnvGuard env;
    scripted::ScriptedHttpServer server;
    // Where a redirect points; no request may reach it.
    scripted::ScriptedHttpServer other{"127.0.0.2"};
};

class BrokerTest : public ::testing::Test, public BrokerKit {};

}  // namespace brackwen::websearch_testing
