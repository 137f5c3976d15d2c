// A server that ignores "stream": true and answers every request with the
// dialect's whole JSON body: the probe, the tool calls and the final answer
// all come whole, and the workspace tool loop still runs to its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/events/emitter.h"
#include "agent/turn/turn_driver.h"
#include "base/cancel.h"
#include "mock_provider/local_turn.h"
#include "mock_provider/mock_provider.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::provider {
namespace {

namespace fs = std::filesystem;
namespace mock = brackwen::testing::mock;
using Json = nlohmann::json;

// Runs a complete agent turn against a mock server whose scripted replies are all whole JSON
// bodies, once for each provider type. The fixture sets up a temporary home, a workspace with a
// misspelt README and the server; the test queues four replies and starts the turn driver. It then
// checks the result from three sides: the file on disk, the events in the reply and the number of
// requests the server got.
struct Dialect {
    const char* name;
    const char* provider_type;
};

// GoogleTest prints the parameter of a failing test through this function, so the message shows
// the dialect's name.
void PrintTo(const Dialect& dialect, std::ostream* out) {
    *out << dialect.name;
}

// Both builders below end here, so no scripted turn can miss the flag that makes the mock answer a
// streaming request with a whole body.
mock::TurnScript whole(mock::TurnScript turn) {
    turn.whole_reply_to_stream = true;
    return turn;
}

mock::TurnScript calls(const std::string& id, const std::string& name, const Json& arguments) {
    mock::TurnScript turn;
    turn.tool_calls = {{id, name, arguments.dump(), 1}};
    turn.finish = "tool_calls";
    return whole(std::move(turn));
}

mock::TurnScript answer(const std::string& text) {
    mock::TurnScript turn;
    turn.text = {text};
    return whole(std::move(turn));
}

class WholeBodyLoop : public ::testing::TestWithParam<Dialect> {
  protected:
    WholeBodyLoop() {
        // The temporary home keeps the run away from the user's own settings, and the proxy
        // variables are changed so that requests to the local mock do not go through a proxy.
        env_.set("BRACKWEN_HOME", home_.str())
            .set("no_proxy", "127.0.0.1")
            .set("NO_PROXY", "127.0.0.1")
            .unset("http_proxy")
            .unset("HTTP_PROXY");
        // Resolves symbolic links, since the system's temporary folder can itself be reached
        // through one.
        root_ = fs::canonical(workspace_.path());
        brackwen::testing::WorkspaceBuilder(root_).file("README.md", "# Notes\n\nThis projct keeps notes.\n");
        mock_.set_tool_call_checks(true);
    }

    turn::TurnPlan request() const {
        auto r = mock::local_turn_request(mock_.base_url(), root_.string(),
                                          "Please fix the typo in README.md", GetParam().provider_type);
        r.session_id = "session-whole";
        return r;
    }

    // Members are destroyed in reverse order: the mock goes first, while the environment and both
    // folders are still in place.
    brackwen::testing::TempDir home_{"brackwen-whole-home"};
    brackwen::testing::TempDir workspace_{"brackwen-whole-ws"};
    fs::path root_;
    brackwen::testing::EnvGuard env_;
    mock::MockProvider mock_;
};

INSTANTIATE_TEST_SUITE_P(Dialects, WholeBodyLoop,
                         ::testing::Values(Dialect{"Chat", "openai"},
                                           Dialect{"Responses", "openai-responses"},
                                           Dialect{"Messages", "anthropic"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(WholeBodyLoop, ToolCallsInWholeBodiesRunTheLoopToItsEnd) {
    // Replies are queued in the order of the requests. The first one answers the probe, and the
    // third must quote "projct" exactly as the fixture wrote it.
    mock_.play({calls("call_probe", "read_file", {{"path", "AGENTS.md"}}),
                calls("call_read", "read_file", {{"path", "README.md"}}),
                calls("call_fix", "replace_text",
                      {{"path", "README.md"}, {"oldText", "projct"}, {"newText", "project"}}),
                answer("Done: modified README.md")});
    events::AiStreamEmitter emitter;
    auto reply = turn::run_agent_turn(request(), CancellationToken(), emitter);
    ASSERT_TRUE(reply) << reply.message();
    EXPECT_EQ(brackwen::testing::read_file_contents(root_ / "README.md"),
              "# Notes\n\nThis project keeps notes.\n");

    std::vector<std::string> tools;
    std::string text;
    for (const auto& event : reply->events) {
        if (event.type == "tool_result") {
            tools.push_back(event.tool_name.value_or(""));
            // Stops the test before the next line would dereference an empty optional.
            ASSERT_TRUE(event.tool_result);
            EXPECT_TRUE(event.tool_result->ok) << event.text.value_or("");
        }
        if (event.type == "delta") text += event.text.value_or("");
    }
    // The probe's read_file is not among the events, so two results are left from three scripted
    // calls, in the order they ran.
    EXPECT_EQ(tools, (std::vector<std::string>{"read_file", "replace_text"}));
    EXPECT_EQ(text, "Done: modified README.md");
    ASSERT_FALSE(reply->events.empty());
    EXPECT_EQ(reply->events.back().type, "done");
    // Probe, two tool turns and the answer: each call ran once.
    EXPECT_EQ(mock_.request_count(), 4u);
}

}  // namespace
}  // namespace brackwen::provider
