// The web_search tool through the executor: the gate in the run's language
// before any argument check, the argument rules, the broker's failures
// passed on, and the mapped result.

#include <gtest/gtest.h>

#include "../agent/tools/tools_fixture.h"
#include "agent/tools/tool_executor.h"
#include "broker_fixture.h"

namespace brackwen::websearch_testing {
namespace {

using tools::ToolFailure;
using tools::ToolRun;
using tools::ToolSuccess;

// Calls the tool by name through the executor, as a run does. The tests change the broker and the
// language in fixture.context between calls, and run() passes that context on each time.
class WebSearchTool : public ::testing::Test, public BrokerKit {
  protected:
    // Builds the policy and the run anew for each call, so changes to the context take effect. The
    // token is passed by address: once a test cancels it, later calls in that test are cancelled
    // too.
    tools::WorkspaceToolOutcome run(const nlohmann::json& arguments) {
        auto policy = fixture.policy(tools::FileAccessMode::workspaceLimited);
        const ToolRun tool_run{fixture.context, policy, nullptr, &cancel};
        return tools::run_workspace_tool(tool_run, "web_search", arguments);
    }

    // Gives a success a marker text, so a comparison with an expected error fails with a readable
    // message instead of reading a null pointer.
    static std::string failure_of(const tools::WorkspaceToolOutcome& outcome) {
        const auto* failure = std::get_if<ToolFailure>(&outcome);
        return failure ? failure->error : "<success>";
    }

    tools::testing::ToolsFixture fixture;
    CancellationToken cancel;
};

TEST_F(WebSearchTool, GateAndArgumentRules) {
    // A default configuration is what not configured means to the gate; with login_required set,
    // the same configuration asks for a sign-in.
    core::NormalizedWebSearchBrokerConfig off;
    core::NormalizedWebSearchBrokerConfig sign_in;
    sign_in.login_required = true;
    const auto ready = normalized(broker_config());
    const struct {
        const char* name;
        core::NormalizedWebSearchBrokerConfig broker;
        bool english;
        nlohmann::json arguments;
        const char* error;
    } cases[] = {
        {"off, English, bad arguments", off, true, 3, "web_search is not configured"},
        {"off, Chinese", off, false, {{"query", "x"}}, "web_search 尚未配置"},
        {"sign-in, English", sign_in, true, nullptr,
         "web_search is configured but requires signing in and connecting Brackwen Remote Agent first"},
        {"sign-in, Chinese", sign_in, false, {{"query", "x"}},
         "web_search 已配置，但需要先登录并连接 Brackwen Remote Agent 才能使用联网搜索"},
        {"not an object", ready, true, nlohmann::json::array({"zlib"}),
         "Workspace tool arguments must be a JSON object"},
        {"query absent", ready, true, nlohmann::json::object(), "web_search requires a non-empty query"},
        {"query null", ready, true, {{"query", nullptr}}, "web_search requires a non-empty query"},
        {"query blank", ready, false, {{"query", " \n\t "}}, "web_search requires a non-empty query"},
        {"query a number", ready, true, {{"query", 42}}, "Workspace tool argument `query` must be a string"},
        {"query too long", ready, true, {{"query", std::string(501, 'q')}},
         "web_search query is too long (501 chars). Use a concise query of 500 chars or fewer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.context.web_search_broker = c.broker;
        fixture.context.english = c.english;
        EXPECT_EQ(failure_of(run(c.arguments)), c.error);
    }
    // Each row was refused before anything was sent, including those with a ready broker.
    EXPECT_EQ(server.request_count(), 0U);
}

TEST_F(WebSearchTool, MapsTheFirstFiveResults) {
    // The argument becomes the query the broker reports back, different from the one sent, so the
    // test can tell which of the two ends up in the result.
    nlohmann::json answer = five_results("zlib 1.3.1");
    // One result more than was asked for; the tool cuts the list to five itself and does not rely
    // on the broker to keep the limit.
    answer["results"].push_back({{"title", "Six"}, {"url", "u6"}, {"snippet", "s6"}});
    answer["results"][1]["publishedAt"] = "2024-01-22";
    server.on("POST", "/broker/search", scripted::json_answer(200, answer), 1);
    fixture.context.web_search_broker = normalized(broker_config());
    fixture.context.english = false;
    // The blanks around the query are removed before sending, and the unknown argument is ignored
    // without an error.
    const auto outcome = run({{"query", "  zlib  "}, {"extra", true}});
    const auto* success = std::get_if<ToolSuccess>(&outcome);
    ASSERT_TRUE(success) << failure_of(outcome);
    // This text stays English although the run is in Chinese; the language shows only in the
    // locale of the request.
    EXPECT_EQ(success->text, "Workspace tool result: web_search returned 5 results");
    EXPECT_EQ(success->result["query"], "zlib 1.3.1");
    EXPECT_EQ(success->result["provider"], "mock-search");
    ASSERT_EQ(success->result["results"].size(), 5U);
    // Fields the broker left out are present as null, so each result has the same five keys.
    EXPECT_EQ(success->result["results"][0],
              (nlohmann::json{{"title", "Result 1"},
                              {"url", "https://example.org/1"},
                              {"snippet", "Snippet 1"},
                              {"publishedAt", nullptr},
                              {"source", "Example"}}));
    EXPECT_EQ(success->result["results"][1]["publishedAt"], "2024-01-22");
    EXPECT_TRUE(success->result["results"][1]["source"].is_null());
    ASSERT_EQ(server.request_count(), 1U);
    // The exact body is compared: keys in sorted order, the trimmed query, and no trace of the
    // extra argument.
    EXPECT_EQ(server.requests()[0].body,
              R"({"includeContent":false,"locale":"zh-CN","maxResults":5,"query":"zlib"})");

    // Without the broker's query and provider: the sent query and null.
    server.on("POST", "/broker/search", scripted::json_answer(200, {{"ok", true}}), 1);
    // An answer without a results list counts as zero results, and for the tool that is a success
    // with an empty array, not a failure.
    const auto empty = run({{"query", " zlib "}});
    const auto* none = std::get_if<ToolSuccess>(&empty);
    ASSERT_TRUE(none) << failure_of(empty);
    EXPECT_EQ(none->text, "Workspace tool result: web_search returned 0 results");
    EXPECT_EQ(none->result,
              (nlohmann::json{{"query", "zlib"}, {"provider", nullptr}, {"results", nlohmann::json::array()}}));
}

TEST_F(WebSearchTool, BrokerFailuresPassUnchanged) {
    fixture.context.web_search_broker = normalized(broker_config());
    fixture.context.english = true;
    server.on("POST", "/broker/search",
              scripted::json_answer(401, {{"ok", false}, {"error", {{"code", "unauthorized"}, {"message", "m"}}}}),
              1);
    // The broker's message arrives bare, without a prefix from the tool.
    EXPECT_EQ(failure_of(run({{"query", "zlib"}})), "Search Broker authentication failed");

    // Stop before the call: the turn's token wakes the transfer.
    cancel.cancel();
    server.on("POST", "/broker/search", scripted::json_answer(200, five_results()), 1);
    // A good answer is waiting at the broker, so the error can only come from the cancelled token.
    // This part comes last because the token cannot be used again.
    EXPECT_EQ(failure_of(run({{"query", "zlib"}})), "AI generation cancelled");
}

}  // namespace
}  // namespace brackwen::websearch_testing
