/*
 * Prepares a turn from a small workspace, sends it to a loopback mock provider and inspects the
 * JSON that arrives. The fixture builds the folders, the context payload and a config that points
 * at the mock; each test queues a reply before it makes its request. One test calls preparation
 * and completion separately and checks the prompts in the body, the other runs the whole driver
 * and checks its events. Both run once per wire dialect, and the helpers hide where each dialect
 * puts its prompts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "agent/provider/provider_request.h"
#include "agent/context/editor_context.h"
#include "agent/turn/turn_preparation.h"
#include "agent/events/emitter.h"
#include "agent/turn/turn_driver.h"
#include "base/unicode.h"
#include "mock_provider/mock_provider.h"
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

// The text of a message content: a string, or the text parts of a list.
std::string content_text(const json& content) {
    if (content.is_string()) return content.get<std::string>();
    std::string text;
    for (const auto& part : content) {
        if (part.contains("text")) text += part["text"].get<std::string>();
    }
    return text;
}

// Tells the body shapes apart by their keys: "instructions", then "system", and otherwise a first
// message with the system role. The role check is an EXPECT because the ASSERT macros return
// without a value, which a function returning a string does not allow.
std::string system_part(const json& body) {
    if (body.contains("instructions")) return body["instructions"].get<std::string>();
    if (body.contains("system")) return content_text(body["system"]);
    const json& first = body["messages"].front();
    EXPECT_EQ(first["role"], "system");
    return content_text(first["content"]);
}

// Takes the last entry, since the list can also start with the system prompt. A plain string under
// "input" carries no role to check.
std::string final_user_turn(const json& body) {
    const json& list = body.contains("input") ? body["input"] : body["messages"];
    if (list.is_string()) return list.get<std::string>();
    const json& last = list.back();
    EXPECT_EQ(last["role"], "user");
    return content_text(last["content"]);
}

// The type goes into the provider entry and the route says where the mock queues its reply, so the
// two must belong together.
struct Dialect {
    const char* type;
    testing::mock::Route route;
};

// A fixture workspace prepared for a turn and sent to the loopback provider:
// the provider receives exactly the prepared system prompt and user turn.
class PreparedTurnOnTheWire : public ::testing::TestWithParam<Dialect> {
  protected:
    void SetUp() override {
        env_.set("BRACKWEN_HOME", home_.str());
        // Resolves symlinks in the temporary path, so the root and the reference path built from
        // it are already in canonical form.
        root_ = fs::canonical(workspace_.path());
        WorkspaceBuilder(root_)
            .file("AGENTS.md", "Build with ninja.\r\nNever push.\n")
            .dir(".ai/skills/build-tools/")
            .file("src/main.cpp", "int main() {}\n");
        context_.workspace_path = root_.string();
        protocol::AiContextReference ref;
        ref.kind = "file";
        ref.label = "main.cpp";
        ref.path = (root_ / "src/main.cpp").string();
        context_.references.push_back(ref);
        // The prompt given here must show up after "- /build-tools: " in the user turn. The name
        // is used there and not the label, because the name is not blank.
        context_.slash_commands.push_back({"workspaceSkill:build-tools",
                                           protocol::AiSlashCommandDomain::WorkspaceSkill, "build-tools",
                                           "Build tools", "", "Read the build-tools skill first.", false});
        config_.mode = "local";
        config_.base_url = mock_.base_url();
        config_.model = "mock-model";
        protocol::AiConfiguredProviderConfig entry;
        entry.id = "p";
        // The one setting that differs between the dialects; the rest of the fixture is shared.
        entry.type = GetParam().type;
        entry.web_search = false;
        entry.models.push_back({std::string("m"), {}, {}});
        config_.providers.push_back(entry);
    }

    testing::mock::TurnScript reply() {
        testing::mock::TurnScript turn;
        turn.text = {"Done."};
        return turn;
    }

    TempDir home_;
    TempDir workspace_;
    fs::path root_;
    // Declared after home_ and therefore destroyed before it, so the variable is never left
    // pointing at a folder object that is already gone.
    EnvGuard env_;
    testing::mock::MockProvider mock_;
    protocol::AiContextPayload context_;
    protocol::AiProviderConfig config_;
};

TEST_P(PreparedTurnOnTheWire, SystemPromptAndUserTurn) {
    // The two trailing spaces must not reach the provider: the expected turn goes straight from
    // "please." to the blank line before the command block.
    const std::string message = "Explain the build, please.  ";
    auto turn = turn::prepare_agent_turn(message, context_, config_, protocol::AgentMode::Agent, true);
    ASSERT_TRUE(turn.ok()) << turn.message();
    // The expected user turn below is built from this same editor_context, so a context that had
    // lost the workspace would still match there. This check makes sure the skill folder was
    // picked up.
    ASSERT_NE(turn->editor_context.find("- Workspace AI skills: build-tools"), std::string::npos);

    mock_.enqueue(GetParam().route, reply());
    events::AiStreamEmitter emitter;
    provider::ModelTurnRequest request;
    // The request keeps pointers to turn->provider and to the emitter, so both must outlive the
    // completion call.
    request.settings = &turn->provider;
    request.prompt_text = turn->user_message;
    request.editor_context = turn->editor_context;
    request.system_prompt = turn->system_prompt;
    request.english = true;
    request.emitter = &emitter;
    request.session_id = "session-e2e";
    request.message_id = "m-1";
    request.user_request_text = turn->user_message;
    auto response = provider::run_plain_completion(request);
    ASSERT_TRUE(response.ok()) << response.message();
    // With exactly one request recorded, front() below can only be the completion under test.
    ASSERT_EQ(mock_.request_count(), 1u);
    const json body = json::parse(mock_.requests().front().body);
    EXPECT_EQ(system_part(body), turn->system_prompt);
    EXPECT_EQ(
        final_user_turn(body),
        "Please answer in English unless the user explicitly asks for another language.\n\nEditor "
        "context:\n" +
            std::string(trim_white_space(turn->editor_context)) + "\n\nUser request:\n" +
            "Explain the build, please.\n\n[Brackwen slash commands used in this current user message]\n"
            "- /build-tools: Read the build-tools skill first.\n"
            "- Slash command prompts are part of the user's current request and must be followed.");
}

TEST_P(PreparedTurnOnTheWire, DriverReportsTheEditorContextAsContextSummary) {
    mock_.enqueue(GetParam().route, reply());
    turn::TurnPlan request;
    request.session_id = "session-e2e";
    request.message_id = "m-2";
    request.message = "What does main do?";
    request.config = config_;
    request.context = context_;
    request.english = true;
    request.mode = protocol::AgentMode::Ask;
    events::AiStreamEmitter emitter;
    CancellationToken cancel;
    auto reply = turn::run_agent_turn(request, cancel, emitter);
    ASSERT_TRUE(reply.ok()) << reply.message();
    ASSERT_FALSE(reply->events.empty());
    const auto& meta = reply->events.front();
    EXPECT_EQ(meta.type, "meta");
    ASSERT_TRUE(meta.context_summary);
    // The expected summary is built afresh from the same payload, so the driver must report the
    // full editor context and not a shortened form.
    EXPECT_EQ(*meta.context_summary, build_editor_context(context_, true));
    EXPECT_EQ(reply->events.back().type, "done");
}

INSTANTIATE_TEST_SUITE_P(Dialects, PreparedTurnOnTheWire,
                         ::testing::Values(Dialect{"openai", testing::mock::Route::Chat},
                                           Dialect{"openai-responses", testing::mock::Route::Responses},
                                           Dialect{"anthropic", testing::mock::Route::Messages}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // name suffixes, so the type "openai-responses" could not serve as
                             // one.
                             return std::string(info.param.route == testing::mock::Route::Chat ? "Chat"
                                                : info.param.route == testing::mock::Route::Responses
                                                    ? "Responses"
                                                    : "Messages");
                         });

}  // namespace
}  // namespace brackwen::context
