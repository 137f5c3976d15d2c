// Plugin Agent tools in whole turns, in-process against the loopback mock
// provider: declared last in Agent mode, run through the task runner, paused
// for approval, and neither collected nor declared in an Ask turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "agent/context/workspace_tool_context.h"
#include "agent/turn/turn_driver.h"
#include "base/app_handle.h"
#include "base/cancel.h"
#include "mock_provider/local_turn.h"
#include "mock_provider/mock_provider.h"
#include "mock_provider/tool_call_turn.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/tool_result_events.h"

namespace brackwen::tools {
namespace {

namespace fs = std::filesystem;
namespace mock = brackwen::testing::mock;
using nlohmann::json;

using EventHandle = testing::ToolResultEvents;

// Builds a scripted answer of plain words with no tool call, used to close a turn.
mock::TurnScript text(std::string words) {
    mock::TurnScript turn;
    turn.text = {std::move(words)};
    return turn;
}

// The declared tool names of a request body in any dialect.
std::vector<std::string> declared_names(const json& body) {
    // The names keep the order of the request body, and the test below relies on that when it
    // looks at the tail of the list. A body without a `tools` key gives an empty list, so an Ask
    // turn that sends no tools at all passes its loop with nothing to check.
    std::vector<std::string> names;
    if (!body.contains("tools")) return names;
    for (const auto& tool : body["tools"]) {
        // One dialect nests the name under `function`, others put it on the entry itself. An entry
        // with neither is skipped.
        if (tool.contains("function")) {
            names.push_back(tool["function"]["name"]);
        } else if (tool.contains("name")) {
            names.push_back(tool["name"]);
        }
    }
    return names;
}

// Needs a body that holds `tools`: operator[] on a const json cannot add a missing key. The test
// meets this by first asserting that the same body declares at least two names. An unknown tool
// and a tool without a description both give an empty string.
std::string declared_description(const json& body, const std::string& name) {
    for (const auto& tool : body["tools"]) {
        const json& entry = tool.contains("function") ? tool["function"] : tool;
        if (entry.value("name", "") == name) return entry.value("description", "");
    }
    return "";
}

// Builds a tool around one `cmake -E echo` task. The name must be at least as long as the prefix
// `plugin_acme_`, since substr throws past the end: `plugin_acme_echo` loses 12 characters and
// gives the tool id `echo`. With no cwd the task names no working folder of its own.
protocol::PluginAgentTool fixture_tool(std::string name, std::optional<std::string> cwd) {
    protocol::PluginAgentTool tool;
    tool.tool_name = std::move(name);
    tool.plugin_id = "acme.tools";
    tool.plugin_name = "Acme tools";
    // Reads the name from the tool, because the parameter was moved from above.
    tool.tool_id = tool.tool_name.substr(std::string("plugin_acme_").size());
    tool.title = "Echo";
    tool.description = "Echoes a message.";
    tool.task_id = "echo-task";
    tool.task.id = "echo-task";
    tool.task.command.program = "cmake";
    // The placeholder takes the call's `message`, so {"message": "hello"} prints `hello` and a
    // newline, the stdout the test expects.
    tool.task.command.args = {"-E", "echo", "${input.message}"};
    tool.task.command.cwd = std::move(cwd);
    tool.allowed_programs = {"cmake"};
    tool.input_schema = {{"type", "object"},
                         {"properties", {{"message", {{"type", "string"}}}}},
                         {"required", {"message"}},
                         {"additionalProperties", false}};
    return tool;
}

// Runs each test once per dialect name. The constructor swaps in a tool source that lives outside
// the fixture, and the destructor puts the former one back, so the two must stay paired.
class PluginTurnTest : public ::testing::TestWithParam<std::string> {
  protected:
    PluginTurnTest() {
        // Proxy variables from the developer's shell are cleared and the loopback address
        // exempted, so that requests go straight to the mock provider.
        env_.set("BRACKWEN_HOME", home_.str())
            .set("no_proxy", "127.0.0.1")
            .set("NO_PROXY", "127.0.0.1")
            .unset("http_proxy")
            .unset("HTTP_PROXY");
        // Both folders are resolved to link-free paths, as a temp folder can lie behind a symbolic
        // link and the test depends on one being outside the other.
        root_ = fs::canonical(workspace_.path());
        const std::string outside = fs::canonical(outside_.path()).string();
        // The lambda owns a copy of the outside path. It offers the echo tool first and the
        // outside one second, which is the order the test expects in the declared names.
        previous_ = context::set_plugin_agent_tool_source([outside] {
            return Result<std::vector<PluginAgentToolRef>>(
                std::vector<PluginAgentToolRef>{fixture_tool("plugin_acme_echo", std::nullopt),
                                                fixture_tool("plugin_acme_outside", outside)});
        });
    }
    // Later tests in the same process would otherwise still be offered these two plugin tools.
    ~PluginTurnTest() override { context::set_plugin_agent_tool_source(std::move(previous_)); }

    // Starts every plan from the same prompt, stream and session. The dialect comes from the test
    // parameter, and a caller may change the plan before running it.
    turn::TurnPlan request(protocol::AgentMode mode) const {
        auto r = mock::local_turn_request(mock_.base_url(), root_.string(), "Echo hello through the plugin",
                                          GetParam());
        r.stream_id = "stream-plugin";
        r.session_id = "session-plugin";
        r.mode = mode;
        return r;
    }

    // Runs one turn to its end and hands back the tool result events it raised. A failed turn is
    // reported with EXPECT because ASSERT cannot be used in a function that returns a value.
    std::vector<json> run(const turn::TurnPlan& r) {
        EventHandle handle;
        auto reply = turn::run_chat_turn(&handle, r, CancellationToken());
        EXPECT_TRUE(reply.ok()) << reply.message();
        return handle.tool_results();
    }

    testing::TempDir home_{"brackwen-plugin-turn-home"};
    testing::TempDir workspace_{"brackwen-plugin-turn-ws"};
    testing::TempDir outside_{"brackwen-plugin-turn-out"};
    testing::EnvGuard env_;
    fs::path root_;
    mock::MockProvider mock_;
    context::PluginAgentToolSource previous_;
};

INSTANTIATE_TEST_SUITE_P(Dialects, PluginTurnTest,
                         ::testing::Values("openai", "openai-responses", "anthropic"), [](const auto& info) {
                             // GoogleTest accepts just letters, digits and underscores in these
                             // names, so `openai-responses` becomes `openai_responses`.
                             std::string name = info.param;
                             for (auto& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

TEST_P(PluginTurnTest, AgentTurnsDeclareAndRunThemAskTurnsDoNot) {
    // The scripts are answered in the order queued: the read_file call serves the probe that comes
    // before the turn's own requests, then come the two plugin calls. No closing text is queued,
    // since the turn pauses on the second plugin call.
    mock_.enqueue(mock::Route::Any, mock::tool_call_turn("call_probe", "read_file", {{"path", "AGENTS.md"}}));
    mock_.enqueue(mock::Route::Any,
                  mock::tool_call_turn("call_echo", "plugin_acme_echo", {{"message", "hello"}}));
    mock_.enqueue(mock::Route::Any,
                  mock::tool_call_turn("call_out", "plugin_acme_outside", {{"message", "hello"}}));
    const auto agent = run(request(protocol::AgentMode::Agent));

    const auto bodies = mock_.request_bodies();
    // Fatal, because the last body is read next. The last one is used since the first belongs to
    // the probe.
    ASSERT_GE(bodies.size(), 3u);
    const auto names = declared_names(bodies.back());
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "plugin_acme_echo");
    EXPECT_EQ(names.back(), "plugin_acme_outside");
    // Every workspace tool (and delegate_subagents when offered) comes first.
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.starts_with("plugin_"); }),
              2);
    // The description joins the title, the plugin's name and id, the tool's own description and a
    // fixed sentence for the model.
    EXPECT_EQ(
        declared_description(bodies.back(), "plugin_acme_echo"),
        "Echo Plugin: Acme tools (acme.tools). Echoes a message. Call this provider-native tool directly; "
        "Brackwen executes the bound declarative task and returns its real process result.");

    std::vector<json> plugin_results;
    // Leaves out any event of the probe's read_file call, so the indexes below count plugin calls
    // alone.
    for (const auto& e : agent)
        if (e["toolName"] != "read_file") plugin_results.push_back(e);
    ASSERT_EQ(plugin_results.size(), 2u);
    EXPECT_EQ(plugin_results[0]["toolOk"], true) << plugin_results[0].dump();
    const json& result = plugin_results[0]["toolResult"]["modelResult"]["result"];
    EXPECT_EQ(result["pluginId"], "acme.tools");
    EXPECT_EQ(result["pluginToolId"], "echo");
    EXPECT_EQ(result["pluginTaskId"], "echo-task");
    EXPECT_EQ(result["input"], json({{"message", "hello"}}));
    EXPECT_EQ(result["stdout"], "hello\n");
    // A working folder outside the workspace waits for the user.
    EXPECT_EQ(plugin_results[1]["toolOk"], false);
    // A pending request is what tells a call that waits for approval from one that simply failed,
    // as both have toolOk false.
    EXPECT_FALSE(plugin_results[1]["toolResult"]["externalFileRequest"].is_null())
        << plugin_results[1].dump();

    // An Ask turn (the verdict is cached now, so no probe): no plugin tool
    // is declared, and a call of one is unknown.
    mock_.reset();
    mock_.enqueue(mock::Route::Any,
                  mock::tool_call_turn("call_ask", "plugin_acme_echo", {{"message", "hello"}}));
    mock::Action answer;
    answer.times = 0;  // whatever the loop asks after the failed call
    answer.what = text("No plugin tools here.");
    mock_.enqueue(std::move(answer));
    auto ask = request(protocol::AgentMode::Ask);
    // A separate session keeps this turn apart from the Agent turn above.
    ask.session_id = "session-plugin-ask";
    const auto asked = run(ask);
    // Looks at each request of the turn, including those sent after the failed call. The plugin
    // source is still installed here, so it is the mode that keeps the tools out.
    for (const auto& body : mock_.request_bodies()) {
        for (const auto& name : declared_names(body))
            EXPECT_FALSE(name.starts_with("plugin_")) << name;
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["toolOk"], false);
    EXPECT_EQ(asked[0]["text"], "Workspace tool failed: Unknown workspace tool: plugin_acme_echo");
}

}  // namespace
}  // namespace brackwen::tools
