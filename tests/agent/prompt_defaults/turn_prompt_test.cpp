// The prompt files as a turn sees them: a whole agent turn against the
// loopback mock provider with a fresh user directory creates the `agents`
// files and the state, sends the agent.md text as the start of the system
// prompt, and keeps the user's edit of it on the next turn.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/prompt_defaults/embedded_prompts.h"
#include "agent/prompt_defaults/sync.h"
#include "agent/turn/turn_driver.h"
#include "base/cancel.h"
#include "mock_provider/local_turn.h"
#include "mock_provider/mock_provider.h"
#include "mock_provider/request_body.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::prompt_defaults::test {
namespace {

namespace fs = std::filesystem;
namespace mock = brackwen::testing::mock;
using brackwen::testing::EnvGuard;
using brackwen::testing::read_bytes;
using brackwen::testing::TempDir;
using nlohmann::json;

struct Dialect {
    const char* name;
    const char* provider_type;
};

void PrintTo(const Dialect& dialect, std::ostream* out) {
    *out << dialect.name;
}

class PromptFilesInATurn : public ::testing::TestWithParam<Dialect> {
  protected:
    PromptFilesInATurn() {
        env_.set("BRACKWEN_HOME", home_.str())
            .set("no_proxy", "127.0.0.1")
            .set("NO_PROXY", "127.0.0.1")
            .unset("http_proxy")
            .unset("HTTP_PROXY");
    }

    fs::path agents() const { return home_.path() / "agents"; }

    // One Agent-mode turn answered with plain text; the system prompt sent.
    std::string run_turn(const std::string& message_id) {
        mock_.reset();
        mock::TurnScript reply;
        reply.text = {"Hello."};
        mock_.enqueue(mock::Route::Any, reply);
        auto request = mock::local_turn_request(mock_.base_url(), "", "Say hello", GetParam().provider_type);
        request.session_id = "session-prompts";
        request.message_id = message_id;
        events::AiStreamEmitter emitter;
        CancellationToken cancel;
        auto turn = turn::run_agent_turn(request, cancel, emitter);
        EXPECT_TRUE(turn.ok()) << turn.message();
        const auto bodies = mock_.request_bodies();
        EXPECT_EQ(bodies.size(), 1u);
        return bodies.empty() ? std::string() : mock::system_text(bodies.front());
    }

    TempDir home_{"brackwen-prompt-turn"};
    EnvGuard env_;
    mock::MockProvider mock_;
};

INSTANTIATE_TEST_SUITE_P(Dialects, PromptFilesInATurn,
                         ::testing::Values(Dialect{"Chat", "openai"},
                                           Dialect{"Responses", "openai-responses"},
                                           Dialect{"Messages", "anthropic"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(PromptFilesInATurn, AppearAndAnEditOfAgentMdIsSentAndKept) {
    ASSERT_FALSE(fs::exists(agents()));
    const std::string first = run_turn("m-1");

    // The files and the state appear with the built-in texts.
    for (const auto mode :
         {protocol::AgentMode::Agent, protocol::AgentMode::Ask, protocol::AgentMode::Plan}) {
        const auto name = std::string(agent_mode_prompt_file_name(mode));
        EXPECT_EQ(read_bytes(agents() / name), std::string(embedded_agent_mode_prompt(mode))) << name;
    }
    const json state = json::parse(read_bytes(agents() / ".defaults-state.json"));
    EXPECT_EQ(state["schemaVersion"], 2);
    EXPECT_EQ(state["packageVersion"], std::string(PACKAGE_VERSION));
    EXPECT_EQ(state["appliedDefaults"].size(), 3u);
    const std::string agent_md = read_bytes(agents() / "agent.md");
    EXPECT_TRUE(first.starts_with(agent_md)) << first.substr(0, 200);

    // The user's edit is what the next turn sends, and the file stays as edited.
    const std::string edited = "# My agent\n\nAlways answer in haiku.\n";
    brackwen::testing::WorkspaceBuilder(agents()).file("agent.md", edited);
    struct stat before {};
    ASSERT_EQ(::stat((agents() / "agent.md").c_str(), &before), 0);
    const std::string state_before = read_bytes(agents() / ".defaults-state.json");

    const std::string second = run_turn("m-2");
    EXPECT_TRUE(second.starts_with(edited)) << second.substr(0, 200);
    EXPECT_EQ(second.find(agent_md), std::string::npos);
    EXPECT_EQ(read_bytes(agents() / "agent.md"), edited);
    struct stat after {};
    ASSERT_EQ(::stat((agents() / "agent.md").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_bytes(agents() / ".defaults-state.json"), state_before);
    EXPECT_FALSE(fs::exists(agents() / "backups") && !fs::is_empty(agents() / "backups"));
}

}  // namespace
}  // namespace brackwen::prompt_defaults::test
