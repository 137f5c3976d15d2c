#pragma once

// The provider types of the three dialects as the parameters of a test that
// runs once per dialect, the test name of each ("openai-chat" gives
// "openai_chat"), and a providers.json that selects the mock.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace brackwen::testing::mock {

inline auto provider_types() {
    return ::testing::Values("openai-chat", "openai-responses", "anthropic");
}

inline std::string provider_type_test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (auto& c : name)
        if (c == '-') c = '_';
    return name;
}

// A providers.json with one provider of `type` at `base_url` whose one model
// is "mock-model", selected, with the key `api_key`.
inline nlohmann::ordered_json providers_file(const std::string& base_url, const std::string& type,
                                             const std::string& api_key) {
    return {
        {"mode", "user_key"},
        {"baseUrl", base_url},
        {"apiKey", api_key},
        {"model", "mock-model"},
        {"selectedProviderId", "e2e"},
        {"selectedModelId", "mock-model"},
        {"providers", nlohmann::ordered_json::array(
                          {{{"id", "e2e"},
                            {"type", type},
                            {"models", nlohmann::ordered_json::array({{{"id", "mock-model"}}})}}})},
    };
}

}  // namespace brackwen::testing::mock
