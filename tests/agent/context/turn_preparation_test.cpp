/*
 * Checks how a typed message, its context payload and the provider config become a prepared turn,
 * without sending anything. The first test covers the text step alone, where slash commands are
 * folded into the message as a block. The fixture then supplies a temporary home, a workspace and
 * a folder outside it, and its tests look at the complete result, at the flags that depend on the
 * mode, and at the errors. Expected prompts and contexts are mostly built with the same functions
 * that preparation relies on, so these tests check the wiring and not the wording.
 */
#include "agent/turn/turn_preparation.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "agent/context/editor_context.h"
#include "agent/context/system_prompt.h"
#include "agent/context/workspace_tool_context.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::context {
namespace {

namespace fs = std::filesystem;
using protocol::AiSlashCommandDomain;
using protocol::AiSlashCommandSelection;
using testing::EnvGuard;
using testing::TempDir;
using testing::WorkspaceBuilder;

// The command lines stand between these two parts. The tail begins with a newline, so the last
// command line is written without one in the expected texts.
constexpr std::string_view kBlockHead = "[Brackwen slash commands used in this current user message]\n";
constexpr std::string_view kBlockTail =
    "\n- Slash command prompts are part of the user's current request and must be followed.";

// Fills the selection by position, so the order here has to follow the members of the struct.
AiSlashCommandSelection command(std::string id, AiSlashCommandDomain domain, std::string name,
                                std::string label, std::string prompt) {
    return {std::move(id), domain, std::move(name), std::move(label), "", std::move(prompt), false};
}

// No server is started at this address, since the tests here prepare turns but do not send them.
protocol::AiProviderConfig local_config(std::string model = "m1") {
    protocol::AiProviderConfig config;
    config.mode = "local";
    config.base_url = "http://127.0.0.1:9/v1";
    config.model = std::move(model);
    return config;
}

TEST(SlashCommandBlock, FoldsEveryCommandButWebSearch) {
    // The name is blank, so the label "Review" has to stand in for it after the slash.
    const auto review =
        command("workspaceSkill:r", AiSlashCommandDomain::WorkspaceSkill, "  ", "Review", "Check it");
    EXPECT_EQ(turn::fold_slash_command_block("Look here  \n", {review}),
              "Look here\n\n" + std::string(kBlockHead) + "- /Review: Check it" + std::string(kBlockTail));
    // A blank message leaves the block alone, without the two newlines that otherwise separate it
    // from the text.
    EXPECT_EQ(turn::fold_slash_command_block(" \n", {review}),
              std::string(kBlockHead) + "- /Review: Check it" + std::string(kBlockTail));
    const auto web =
        command("internal:web-search", AiSlashCommandDomain::Internal, "search", "Web", "Search");
    // With nothing to fold the message comes back untouched; even the trailing spaces stay, which
    // the first case above trims.
    EXPECT_EQ(turn::fold_slash_command_block("as typed  ", {web}), "as typed  ");
    // Only the built-in domain makes a command the web search command.
    const auto skill_web =
        command("s", AiSlashCommandDomain::WorkspaceSkill, "web-search", "W", "Skill prompt");
    EXPECT_FALSE(turn::is_web_search_command(skill_web));
    // The web search command is dropped from a mixed list, while the skill that merely shares its
    // name is folded like any other.
    EXPECT_EQ(turn::fold_slash_command_block("m", {web, skill_web}),
              "m\n\n" + std::string(kBlockHead) + "- /web-search: Skill prompt" + std::string(kBlockTail));
    // Name, then label, then the id unchanged.
    const auto id_only = command(" raw-id ", AiSlashCommandDomain::UserSkill, "", " ", "P");
    // The id is not trimmed, so " raw-id " keeps both spaces and gives "- / raw-id : P".
    EXPECT_EQ(turn::fold_slash_command_block("", {id_only}),
              std::string(kBlockHead) + "- / raw-id : P" + std::string(kBlockTail));
    // Either the id or the name is enough to mark the subagent command, but the domain must be
    // Internal in both cases.
    EXPECT_TRUE(
        turn::is_subagent_command(command("internal:subagent", AiSlashCommandDomain::Internal, "x", "", "")));
    EXPECT_TRUE(turn::is_subagent_command(command("x", AiSlashCommandDomain::Internal, "subagent", "", "")));
    EXPECT_FALSE(turn::is_subagent_command(
        command("internal:subagent", AiSlashCommandDomain::UserSkill, "subagent", "", "")));
}

class TurnPreparationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("BRACKWEN_HOME", home_.str());
        root_ = fs::canonical(workspace_.path());
        WorkspaceBuilder(root_).file("AGENTS.md", "Use tabs.\n").dir(".ai/skills/build-tools/");
        // This file lies outside the workspace, so a mention of its path would count as an
        // external path.
        WorkspaceBuilder(fs::canonical(outside_.path())).file("spec.txt", "outside");
    }

    TempDir home_;
    TempDir workspace_;
    TempDir outside_;
    fs::path root_;
    EnvGuard env_;
};

TEST_F(TurnPreparationTest, FillsEveryMember) {
    protocol::AiContextPayload context;
    context.workspace_path = root_.string();
    const std::string outside = (fs::canonical(outside_.path()) / "spec.txt").string();
    // The prompt carries the outside path on purpose. It must appear in the folded user message
    // and yet not count as a path the user mentioned.
    context.slash_commands.push_back(
        command("internal:review", AiSlashCommandDomain::Internal, "review", "Review", "Review " + outside));
    context.slash_commands.push_back(command("internal:web-search", AiSlashCommandDomain::Internal,
                                             "web-search", "Web", "Search the web"));
    context.external_file_approvals = {"command:git push"};
    context.pending_approved_workspace_tool_calls.push_back(
        protocol::WorkspaceToolCall{"call-1", "read_file", protocol::Json::object()});
    context.runtime_recovery = protocol::AiRuntimeRecoveryContext{"msg-0", {}, {}, 1, 0, 0, {}, {}, {}};
    auto config = local_config();
    config.file_access_mode = "strictApproval";
    config.subagent_config = Box<protocol::AiProviderConfig>(local_config("m2"));

    // The variable may share its name with the namespace: a name before :: is looked up only among
    // namespaces, types and templates whose specializations are types.
    auto turn = turn::prepare_agent_turn("What does main do?", context, config, protocol::AgentMode::Agent, true);
    ASSERT_TRUE(turn.ok()) << turn.message();
    EXPECT_EQ(turn->provider.model, "m1");
    EXPECT_EQ(turn->subagent_provider.model, "m2");
    // Only the review command is folded; the web search command leaves no line here and shows up
    // as web_search_selection below.
    EXPECT_EQ(turn->user_message, "What does main do?\n\n" + std::string(kBlockHead) + "- /review: Review " +
                                      outside + std::string(kBlockTail));
    EXPECT_EQ(turn->editor_context, build_editor_context(context, true));
    // The summary is optional, so this comparison also fails when it is absent.
    EXPECT_EQ(turn->context_summary, turn->editor_context);
    ASSERT_TRUE(turn->workspace_tool_context);
    const auto& tools = *turn->workspace_tool_context;
    EXPECT_EQ(tools.workspace_root, root_);
    // The tool context reads the message as typed, not the folded block.
    EXPECT_TRUE(tools.mentioned_external_paths.empty());
    EXPECT_EQ(tools.approved_external_entries, std::vector<std::string>{"command:git push"});
    EXPECT_EQ(tools.file_access_mode, tools::FileAccessMode::strictApproval);
    EXPECT_TRUE(tools.agent_mode);
    EXPECT_TRUE(tools.english);
    provider::ResolvedProviderConfig provider = turn->provider;
    // Rebuilds the prompt from the tool context and provider that the turn returned, so the prompt
    // must have been made from those same values.
    EXPECT_EQ(turn->system_prompt,
              *build_agent_system_prompt(protocol::AgentMode::Agent, &tools, provider, provider.provider_web_search));
    ASSERT_EQ(turn->approved_pending_calls().size(), 1u);
    EXPECT_EQ(turn->approved_pending_calls()[0].name, "read_file");
    ASSERT_TRUE(turn->recovery());
    EXPECT_EQ(turn->recovery()->previous_message_id, "msg-0");
    EXPECT_FALSE(turn->action_request);  // a question; the block is not examined
    // The review command is selected too, but unlike the subagent command it does not make a
    // question need an action.
    EXPECT_FALSE(turn->needs_action);
    EXPECT_TRUE(turn->agent_mode);
    EXPECT_FALSE(turn->subagent_selection);
    EXPECT_TRUE(turn->web_search_selection);
    EXPECT_EQ(turn->mode, protocol::AgentMode::Agent);
}

// In Agent mode needs_action is set by an action request or by a selected subagent command. "Why
// is it slow?" is no action request, yet it needs an action because of the command. In Ask and
// Plan mode both flags stay false, even for "Fix the build" with the command selected.
TEST_F(TurnPreparationTest, FlagsByMode) {
    protocol::AiContextPayload context;
    context.slash_commands.push_back(
        command("internal:subagent", AiSlashCommandDomain::Internal, "subagent", "Subagent", "Delegate"));
    struct Case {
        protocol::AgentMode mode;
        const char* message;
        bool action;
        bool needs;
    };
    const Case cases[] = {
        {protocol::AgentMode::Agent, "Fix the build", true, true},
        {protocol::AgentMode::Agent, "Why is it slow?", false, true},  // the subagent command alone needs an action
        {protocol::AgentMode::Ask, "Fix the build", false, false},
        {protocol::AgentMode::Plan, "Fix the build", false, false},
    };
    for (const auto& c : cases) {
        auto turn = turn::prepare_agent_turn(c.message, context, local_config(), c.mode, false);
        ASSERT_TRUE(turn.ok()) << turn.message();
        EXPECT_EQ(turn->action_request, c.action) << c.message;
        EXPECT_EQ(turn->needs_action, c.needs) << c.message;
        EXPECT_EQ(turn->agent_mode, c.mode == protocol::AgentMode::Agent);
        // The selection is reported in every mode; only the two action flags depend on Agent mode.
        EXPECT_TRUE(turn->subagent_selection);
        EXPECT_FALSE(turn->workspace_tool_context);  // no workspace
        // Without a subagent_config the subagent takes over the model and address of the main
        // provider.
        EXPECT_EQ(turn->subagent_provider.model, turn->provider.model);
        EXPECT_EQ(turn->subagent_provider.base_url, turn->provider.base_url);
    }
    // An empty payload gives an empty editor context, and the summary is then absent instead of
    // being an empty string. The message alone is enough to need an action.
    auto plain = turn::prepare_agent_turn("Fix it", {}, local_config(), protocol::AgentMode::Agent, true);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->editor_context, "");
    EXPECT_FALSE(plain->context_summary);
    EXPECT_FALSE(plain->subagent_selection);
    EXPECT_TRUE(plain->needs_action);
}

// Each call breaks one thing and leaves the other inputs valid, so the message shows which step
// stopped the preparation.
TEST_F(TurnPreparationTest, FailuresInStepOrder) {
    auto bad = local_config();
    bad.mode = "cloud";
    auto turn = turn::prepare_agent_turn("hi", {}, bad, protocol::AgentMode::Agent, true);
    ASSERT_FALSE(turn.ok());
    EXPECT_EQ(turn.message(), "Unknown provider mode. Check AI settings.");

    auto bad_subagent = local_config();
    auto nested = local_config();
    // A model name of spaces counts as missing. The main config stays valid, so the error can only
    // come from the nested one.
    nested.model = " ";
    bad_subagent.subagent_config = Box<protocol::AiProviderConfig>(nested);
    turn = turn::prepare_agent_turn("hi", {}, bad_subagent, protocol::AgentMode::Agent, true);
    ASSERT_FALSE(turn.ok());
    EXPECT_EQ(turn.message(), "Model is required");

    // A folder with the name of the rules file exists but cannot be read as a file. It stays in
    // the home folder from here on, so this case has to come last.
    WorkspaceBuilder(home_.path()).dir("rules/global_rules.md/");
    turn = turn::prepare_agent_turn("hi", {}, local_config(), protocol::AgentMode::Agent, true);
    ASSERT_FALSE(turn.ok());
    EXPECT_TRUE(turn.message().starts_with("Unable to read global_rules.md: ")) << turn.message();
}

}  // namespace
}  // namespace brackwen::context
