// The loopback mock provider refuses requests whose tool call ids do not pair
// up, as real services do, and plays one scripted reply per request.

#include <gtest/gtest.h>
#include <httplib.h>

#include "mock_provider/mock_provider.h"

namespace brackwen::testing::mock {
namespace {

using json = nlohmann::json;

TEST(MockToolCallChecks, EachDialect) {
    struct Case {
        const char* name;
        Route route;
        json body;
        bool refused;
    };
    const json chat_call = {{"role", "assistant"}, {"tool_calls", {{{"id", "a"}, {"type", "function"}}}}};
    const json chat_result = {{"role", "tool"}, {"tool_call_id", "a"}, {"content", "x"}};
    const json resp_call = {{"type", "function_call"}, {"call_id", "a"}};
    const json resp_result = {{"type", "function_call_output"}, {"call_id", "a"}};
    const json msg_call = {{"role", "assistant"}, {"content", {{{"type", "tool_use"}, {"id", "a"}}}}};
    const json msg_result = {{"role", "user"},
                             {"content", {{{"type", "tool_result"}, {"tool_use_id", "a"}}}}};
    const std::vector<Case> cases = {
        {"chat pair", Route::Chat, {{"messages", {chat_call, chat_result}}}, false},
        {"chat repeated call", Route::Chat, {{"messages", {chat_call, chat_result, chat_call}}}, true},
        {"chat orphan result", Route::Chat, {{"messages", {chat_result}}}, true},
        {"responses pair", Route::Responses, {{"input", {resp_call, resp_result}}}, false},
        {"responses repeated call", Route::Responses, {{"input", {resp_call, resp_call}}}, true},
        {"responses orphan result", Route::Responses, {{"input", {resp_result}}}, true},
        {"messages pair", Route::Messages, {{"messages", {msg_call, msg_result}}}, false},
        {"messages repeated call", Route::Messages, {{"messages", {msg_call, msg_result, msg_call}}}, true},
        {"messages orphan result", Route::Messages, {{"messages", {msg_result, msg_call}}}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_tool_call_ids(c.route, c.body).has_value(), c.refused) << c.name;
}

TEST(MockToolCallChecks, RefusesOnTheWireAndPlaysScripts) {
    MockProvider mock;
    TurnScript first;
    first.text = {"one"};
    TurnScript second;
    second.text = {"two"};
    mock.play({first, second});
    httplib::Client client("127.0.0.1", mock.port());
    const json orphan = {{"model", "m"}, {"messages", {{{"role", "tool"}, {"tool_call_id", "z"}}}}};

    auto answer = client.Post("/v1/chat/completions", orphan.dump(), "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);  // checks are off by default
    mock.set_tool_call_checks(true);
    answer = client.Post("/v1/chat/completions", orphan.dump(), "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_NE(answer->body.find("has no matching tool call"), std::string::npos);
    answer = client.Post("/v1/messages", json({{"model", "m"}, {"messages", json::array()}}).dump(),
                         "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_NE(answer->body.find("two"), std::string::npos);
    const auto bodies = mock.request_bodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0], orphan);
}

}  // namespace
}  // namespace brackwen::testing::mock
