/*
 * Pins the token estimates at three levels: plain text, JSON values and message content, and whole
 * requests in the three dialects. The higher levels add up text estimates of the parts that count,
 * so a change to the text rule shifts the expected numbers in the later tests too.
 */
#include "agent/provider/token_estimate.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace brackwen::provider {
namespace {

using json = nlohmann::json;

TEST(TokenEstimate, Text) {
    // The counts fit one token per started group of four ASCII letters, digits or underscores, one
    // per other visible character, and none for whitespace, Unicode spaces included. "hello world"
    // is 2 + 2, "don't" is 1 + 1 + 1, and "café" is 1 for "caf" plus 1 for "é".
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {"hello world", 4},
        {"abcd", 1},
        {"abcde", 2},
        {"abcdefgh", 2},
        {"abcdefghi", 3},
        {"a", 1},
        {"a_1B", 1},
        {"a+b", 3},
        {"don't", 3},
        {"\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C\xE5\x95\x8A", 5},
        {" \t\r\n", 0},
        {"", 0},
        {"\xC2\xA0\xE3\x80\x80", 0},
        {"caf\xC3\xA9", 2},
    };
    for (const auto& [text, tokens] : cases)
        EXPECT_EQ(estimate_text_tokens(text), tokens) << text;
}

TEST(TokenEstimate, JsonAndContent) {
    // Keys count as well as values: 1 for "a" and 1 for true.
    EXPECT_EQ(estimate_json_tokens(json::parse(R"({"a":true})")), 2u);
    // An image costs a flat 512, whatever the length of its data.
    EXPECT_EQ(estimate_json_tokens(json::parse(R"({"type":"image_url","image_url":"data:xxxx"})")), 512u);
    EXPECT_EQ(estimate_json_tokens(json(nullptr)), 0u);
    // A number is one token even with a decimal point, and null is free: 1 + 1 + 0 + 1.
    EXPECT_EQ(estimate_json_tokens(json::parse("[1, 2.5, null, \"ab\"]")), 3u);
    EXPECT_EQ(
        estimate_content_tokens(json::parse(R"({"type":"image","source":{"data":"AAAAAAAAAAAAAAAA"}})")),
        512u);
    // "type"(1) + "tool_use"(2) + "id"(1) + "x"(1)
    EXPECT_EQ(estimate_content_tokens(json::parse(R"({"type":"tool_use","id":"x"})")), 5u);
    EXPECT_EQ(estimate_content_tokens(json::parse(R"({"foo":1})")), 0u);
    // Only the result's content counts; the eight-character tool_use_id would have added 2.
    EXPECT_EQ(estimate_content_tokens(
                  json::parse(R"({"type":"tool_result","tool_use_id":"abcdefgh","content":"abcd"})")),
              1u);
    EXPECT_EQ(estimate_content_tokens(json::parse(R"({"type":"other"})")), 0u);
    EXPECT_EQ(estimate_content_tokens(json::parse(R"({"type":"text","text":7})")), 0u);
    EXPECT_EQ(estimate_content_tokens(json::parse(R"([{"type":"input_text","text":"abcd"},"abcd"])")), 2u);
}

TEST(TokenEstimate, RequestsByDialect) {
    // "abcd" gives 1, the null content 0, and the tool call 2 for "id" and "c". The model and
    // roles add nothing.
    const auto chat = json::parse(R"({"model":"m","messages":[{"role":"user","content":"abcd"},
        {"role":"assistant","content":null,"tool_calls":[{"id":"c"}]}]})");
    EXPECT_EQ(estimate_request_tokens(chat, ProviderApiKind::OpenAiChat), 1u + 2u);
    const auto responses = json::parse(R"({"instructions":"abcd","input":[{"type":"input_text","text":"ab"}],
        "tools":[{"a":true}]})");
    EXPECT_EQ(estimate_request_tokens(responses, ProviderApiKind::OpenAiResponses), 1u + 1u + 2u);
    // Only the system text counts, as 1 + 1, because messages is a string and not an array.
    const auto messages = json::parse(R"({"system":"abcd abcd","messages":"nope"})");
    EXPECT_EQ(estimate_request_tokens(messages, ProviderApiKind::AnthropicMessages), 2u);
    EXPECT_EQ(estimate_request_tokens(json::object(), ProviderApiKind::OpenAiChat), 0u);
}

}  // namespace
}  // namespace brackwen::provider
