// Commands picked from the list travel back in a chat request and shape the
// turn: the slash-command block of the user turn sent to the provider, the
// editor context and the turn flags.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/context/slash_commands.h"
#include "agent/events/emitter.h"
#include "agent/provider/provider_request.h"
#include "agent/turn/run_turn.h"
#include "agent/turn/turn_preparation.h"
#include "mock_provider/mock_provider.h"
#include "mock_provider/request_body.h"
#include "protocol/chat_request.h"
#include "protocol/command_replies.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::context {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::EnvGuard;
using testing::TempDir;
using testing::WorkspaceBuilder;
namespace mock = testing::mock;

// Each test lists the slash commands of a temporary workspace, takes records out of the written
// JSON by id, wraps them in a chat request and reads that back through the protocol reader. The
// request then goes through prepare_agent_turn, whose message, editor context and flags are
// compared. The first test goes one step further and sends the prepared turn to a mock provider to
// inspect the user text in the HTTP body. The suite is repeated for three provider dialects: the
// type goes into the request's config, and the route says where the mock queues its reply.
struct Dialect {
    const char* type;
    mock::Route route;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Dialect; a failing case then shows the type instead of raw bytes.
void PrintTo(const Dialect& dialect, std::ostream* out) {
    *out << dialect.type;
}

class PickedSlashCommands : public ::testing::TestWithParam<Dialect> {
  protected:
    // The variables are set before anything is listed, so that none of the four leads a lookup to
    // the home folder of whoever runs the tests.
    void SetUp() override {
        env_.set("BRACKWEN_HOME", home_.str())
            .unset("CODEX_HOME")
            .unset("USERPROFILE")
            .set("HOME", home_.str());
        // Temporary folders may lie behind a symbolic link, so the resolved path is used both for
        // the listing and for the request's workspacePath.
        root_ = fs::canonical(workspace_.path());
        WorkspaceBuilder(root_)
            .file(".ai/skills/release-notes/SKILL.md", "# Release notes\n")
            .file("src/main.c", "int main(void) { return 0; }\n");
    }

    // The listed records with these ids, as the interface sends them back.
    json picked(const std::vector<std::string>& ids) const {
        // Going through the written reply, not the listed structs, gives the records exactly the
        // fields that the writer emits.
        const json reply =
            json::parse(protocol::write_slash_command_list(ai_list_slash_commands(root_.string(), "en")));
        json out = json::array();
        // The ids form the outer loop, so the result follows the caller's order and not the
        // listing's. An id that is not listed adds nothing.
        for (const auto& id : ids) {
            for (const auto& record : reply["commands"])
                if (record["id"] == id) out.push_back(record);
        }
        // Catches an id that was not found or was listed twice. It is an EXPECT because a fatal
        // assertion cannot be used in a function that returns a value.
        EXPECT_EQ(out.size(), ids.size());
        return out;
    }

    // Starts from raw JSON so that the tests hold what the reader makes of a request. The provider
    // type is the one field that changes with the dialect.
    protocol::AiChatRequest chat_request(const std::string& message, const json& slash_commands) const {
        const json request = {
            {"sessionId", "session-slash"},
            {"message", message},
            {"mode", "agent"},
            {"locale", "en"},
            {"config",
             {{"mode", "local"},
              {"baseUrl", mock_.base_url()},
              {"model", "mock-model"},
              {"providers",
               json::array(
                   {{{"id", "p"}, {"type", GetParam().type}, {"models", json::array({{{"id", "m"}}})}}})}}},
            {"context", {{"workspacePath", root_.string()}, {"slashCommands", slash_commands}}},
        };
        auto read = protocol::read_chat_request(request);
        EXPECT_TRUE(read.ok()) << read.message();
        // A failed read has already been recorded above; the empty request lets the test go on to
        // its own assertions without dereferencing an error.
        return read.ok() ? *read : protocol::AiChatRequest{};
    }

    TempDir home_;
    TempDir workspace_;
    fs::path root_;
    EnvGuard env_;
    mock::MockProvider mock_;
};

TEST_P(PickedSlashCommands, SkillAndSubagentFoldIntoTheUserTurn) {
    // The first id ends in the name of the skill folder that SetUp creates. The order given here
    // is the order of the bullets expected below.
    const auto request = chat_request("Prepare the notes for 1.2",
                                      picked({"workspace-skill:release-notes", "internal:subagent"}));
    ASSERT_EQ(request.context.slash_commands.size(), 2u);
    auto turn = turn::prepare_agent_turn(request.message, request.context, request.config,
                                         protocol::AgentMode::Agent, true);
    ASSERT_TRUE(turn.ok()) << turn.message();
    EXPECT_NE(turn->editor_context.find("- Slash commands: 2"), std::string::npos) << turn->editor_context;
    EXPECT_TRUE(turn->needs_action);
    // Picking the subagent command sets its flag, while web search was not picked and stays off.
    EXPECT_TRUE(turn->subagent_selection);
    EXPECT_FALSE(turn->web_search_selection);

    mock::TurnScript reply;
    reply.text = {"Done."};
    // The reply has to be queued before the completion runs, on the route that the dialect's type
    // posts to.
    mock_.enqueue(GetParam().route, reply);
    events::AiStreamEmitter emitter;
    provider::ModelTurnRequest model_request;
    // The request keeps plain pointers to the settings and the emitter, so turn and emitter must
    // outlive the call.
    model_request.settings = &turn->provider;
    model_request.prompt_text = turn->user_message;
    model_request.editor_context = turn->editor_context;
    model_request.system_prompt = turn->system_prompt;
    model_request.english = true;
    model_request.emitter = &emitter;
    model_request.session_id = request.session_id;
    model_request.message_id = "m-1";
    model_request.user_request_text = turn->user_message;
    auto response = provider::run_plain_completion(model_request);
    ASSERT_TRUE(response.ok()) << response.message();
    // With exactly one request, front() below is known to be the completion itself.
    ASSERT_EQ(mock_.request_count(), 1u);
    const std::string sent = mock::final_user_text(json::parse(mock_.requests().front().body));
    const std::string block =
        "Prepare the notes for 1.2\n\n"
        "[Brackwen slash commands used in this current user message]\n"
        "- /release-notes: Use the workspace AI skill `release-notes` for this request. Read its SKILL.md before "
        "acting and follow its workflow and checks.\n"
        "- /subagent: The user explicitly enabled Brackwen subagents for this request. Before answering directly, "
        "call the provider-native delegate_subagents tool with up to four independent, self-contained tasks. Do not "
        "write brackwen-subagents Markdown. If this request cannot be split into useful subagent work, clearly "
        "explain why.\n"
        "- Slash command prompts are part of the user's current request and must be followed.";
    // The block must close the user text. The count checked next does not occur in the block, so
    // the editor context has to stand before it.
    EXPECT_TRUE(sent.ends_with(block)) << sent;
    EXPECT_NE(sent.find("- Slash commands: 2"), std::string::npos) << sent;
}

TEST_P(PickedSlashCommands, WebSearchAloneAddsNoBlockAndRequestsTheSearch) {
    const auto request = chat_request("What changed in the latest release?", picked({"internal:web-search"}));
    auto turn = turn::prepare_agent_turn(request.message, request.context, request.config,
                                         protocol::AgentMode::Agent, true);
    ASSERT_TRUE(turn.ok()) << turn.message();
    // An unchanged message shows that web search travels as a flag and leaves no prompt text
    // behind.
    EXPECT_EQ(turn->user_message, request.message);
    EXPECT_TRUE(turn->web_search_selection);
    EXPECT_EQ(turn->web_search_toggle(), provider::kWebSearchRequested);
    // Preparing a turn sends nothing; the search is merely requested for the later model call.
    EXPECT_EQ(mock_.request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Dialects, PickedSlashCommands,
                         ::testing::Values(Dialect{"openai", mock::Route::Chat},
                                           Dialect{"openai-responses", mock::Route::Responses},
                                           Dialect{"anthropic", mock::Route::Messages}),
                         [](const auto& info) {
                             // Copied to std::string so that == compares text and not pointers.
                             // The short names are needed because a test name may not contain the
                             // hyphen of openai-responses.
                             const std::string type = info.param.type;
                             return type == "openai"      ? std::string("chat")
                                    : type == "anthropic" ? "messages"
                                                          : "responses";
                         });

}  // namespace
}  // namespace brackwen::context
