/*
 * Checks which folder, paths, approvals and plugin tools end up in the context that the workspace
 * tools work with. The fixture lays out a workspace, an outside folder and links that cross the
 * border in both directions, and its build helper fills in the arguments a test does not care
 * about. Paths are judged by where they lead after links are resolved, not by how they are typed.
 * The plugin test swaps a shared tool source and puts the earlier one back at its end; the last
 * test covers the file access setting alone.
 */
#include "agent/context/workspace_tool_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::context {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;
using testing::WorkspaceBuilder;

// A workspace `proj` beside outside folders, all under one temporary folder.
class ToolContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Expected paths are built from base_, and results are canonical, so a symlink in the
        // temporary path would otherwise make equal paths differ.
        base_ = fs::canonical(tmp_.path());
        // The layout needs a file system that tells upper and lower case apart; otherwise "Proj"
        // and "proj" would be the same folder.
        WorkspaceBuilder(base_)
            .file("proj/src/main.cpp", "")
            .file("out/notes.txt", "")
            .file("out/other.txt", "")
            .dir("Proj/")  // differs from the root only in letter case
            .symlink("proj/link-out", base_ / "out")
            .symlink("in-link", base_ / "proj/src");
        root_ = base_ / "proj";
    }

    std::optional<tools::WorkspaceToolContext> build(std::string_view message,
                                                     protocol::AiContextPayload context = {},
                                                     protocol::AgentMode mode = protocol::AgentMode::Agent) {
        // Fills in the root only when the caller gave none. A test for an absent workspace path
        // therefore has to call build_workspace_tool_context directly.
        if (!context.workspace_path) context.workspace_path = root_.string();
        return build_workspace_tool_context(message, context, mode, tools::FileAccessMode::workspaceLimited,
                                            {}, true);
    }

    TempDir tmp_;
    fs::path base_;
    fs::path root_;
};

// A blank path, a regular file and a missing folder give no context at all, just like an absent
// path. A usable path is trimmed and resolved first, so the link "in-link" with spaces around it
// becomes proj/src.
TEST_F(ToolContextTest, WorkspaceRootMustBeAFolder) {
    protocol::AiContextPayload context;
    EXPECT_FALSE(build_workspace_tool_context("", context, protocol::AgentMode::Agent, {}, {}, true));
    context.workspace_path = "  \t";
    EXPECT_FALSE(build("", context));
    context.workspace_path = (root_ / "src/main.cpp").string();
    EXPECT_FALSE(build("", context));
    context.workspace_path = (base_ / "missing").string();
    EXPECT_FALSE(build("", context));
    context.workspace_path = "  " + (base_ / "in-link").string() + "\n";
    const auto built = build("", context);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->workspace_root, root_ / "src");
}

TEST_F(ToolContextTest, MentionedPathsAreCanonicalOutsideAndUnique) {
    const std::string notes = (base_ / "out/notes.txt").string();
    const std::string other = (base_ / "out/other.txt").string();
    struct Case {
        std::string message;
        std::vector<fs::path> expected;
    };
    // Plain and typographic quotes, brackets and sentence punctuation around a path are stripped,
    // and a path mentioned twice is listed once. The path through link-out is typed below the root
    // but reported as its target, out/notes.txt. Paths that do not exist are dropped, as are
    // relative ones, URLs, Windows paths and a path that starts in the middle of a word.
    const Case cases[] = {
        {"Read " + notes + " and \"" + notes + "\"", {notes}},
        {"'" + notes + "'", {notes}},
        {"`" + notes + "`", {notes}},
        {"\u201C" + notes + "\u201D", {notes}},
        {"\u2018" + notes + "\u2019", {notes}},
        {"see (" + notes + ").", {notes}},
        {"see " + notes + ".", {notes}},
        {notes + ", then " + other + "!", {notes, other}},
        {"https://example.invalid/x and //server/share", {}},
        {"in " + (root_ / "src/main.cpp").string(), {}},              // inside the root
        {"via " + (root_ / "link-out/notes.txt").string(), {notes}},  // a link inside pointing out
        {"via " + (base_ / "in-link/main.cpp").string(), {}},         // a link outside pointing in
        {"sibling " + (base_ / "Proj").string(), {base_ / "Proj"}},   // case differs: outside
        {"missing " + (base_ / "out/none.txt").string(), {}},
        {"C:\\Users\\me\\a.txt and \\\\server\\share", {}},
        {"relative out/notes.txt", {}},
        {"glued-to-a-word" + notes, {}},
    };
    for (const auto& c : cases) {
        const auto built = build(c.message);
        ASSERT_TRUE(built);
        // Comparing whole vectors also fixes the order: paths appear in the order in which the
        // message names them.
        EXPECT_EQ(built->mentioned_external_paths, c.expected) << c.message;
    }
}

TEST_F(ToolContextTest, ReferencePathsCountAfterTheMessage) {
    protocol::AiContextPayload context;
    context.workspace_path = root_.string();
    // proj/src lies inside the root and is dropped, and out/notes.txt is already known from the
    // message. Only out/other.txt is added, after the path from the message.
    for (const char* rel : {"out/other.txt", "proj/src", "out/notes.txt"}) {
        protocol::AiContextReference ref;
        ref.kind = "file";
        ref.path = (base_ / rel).string();
        context.references.push_back(ref);
    }
    const auto built = build("look at " + (base_ / "out/notes.txt").string(), context);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->mentioned_external_paths,
              (std::vector<fs::path>{base_ / "out/notes.txt", base_ / "out/other.txt"}));
}

TEST_F(ToolContextTest, ApprovalEntries) {
    protocol::AiContextPayload context;
    context.workspace_path = root_.string();
    // Entries with a "command:" or "workspace-change:" prefix are kept as text after trimming,
    // even with nothing behind the colon, while a bare "command" is dropped. A path may name a
    // file that does not exist yet if its folder does: out/new-file.txt stays, nowhere/x.txt goes.
    // The link is stored as its target, and the empty entry, "/" and the relative path are
    // dropped.
    context.external_file_approvals = {"command:",
                                       "command",
                                       "  workspace-change:edit src/a.cpp ",
                                       "command:git push",
                                       (base_ / "out/new-file.txt").string(),
                                       (root_ / "link-out/notes.txt").string(),
                                       (base_ / "nowhere/x.txt").string(),
                                       "",
                                       "/",
                                       "relative.txt"};
    const auto built = build("", context);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->approved_external_entries,
              (std::vector<std::string>{"command:", "workspace-change:edit src/a.cpp", "command:git push",
                                        (base_ / "out/new-file.txt").string(),
                                        (base_ / "out/notes.txt").string()}));
}

TEST_F(ToolContextTest, PluginToolsOnlyInAgentMode) {
    TempDir home;
    EnvGuard env;
    // The warning checked at the end is read from the log below this folder, so the variable must
    // be set before the first build.
    env.set("BRACKWEN_HOME", home.str());
    int calls = 0;
    bool fail = false;
    const auto previous =
        set_plugin_agent_tool_source([&]() -> Result<std::vector<tools::PluginAgentToolRef>> {
            ++calls;
            if (fail) return make_error("plugins.json is broken");
            tools::PluginAgentToolRef tool;
            tool.tool_name = "plugin_build";
            return std::vector<tools::PluginAgentToolRef>{tool};
        });
    const auto ask = build("", {}, protocol::AgentMode::Ask);
    const auto plan = build("", {}, protocol::AgentMode::Plan);
    // Ask and Plan must not even query the source, so a broken plugin setup cannot affect them.
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(ask && plan);
    EXPECT_TRUE(ask->plugin_agent_tools.empty());
    EXPECT_FALSE(ask->agent_mode);
    const auto agent = build("", {}, protocol::AgentMode::Agent);
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(agent);
    ASSERT_EQ(agent->plugin_agent_tools.size(), 1u);
    EXPECT_TRUE(agent->agent_mode);
    // A failing source must not cost the user the whole context: it is still built, with no plugin
    // tools, and the reason goes to the log.
    fail = true;
    const auto failed = build("", {}, protocol::AgentMode::Agent);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->plugin_agent_tools.empty());
    // The lambda refers to local variables of this test, so it must not stay installed after they
    // are gone.
    set_plugin_agent_tool_source(previous);
    std::ifstream log(home / "logs/debug.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("[WARN]"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Unable to load plugin Agent tools: plugins.json is broken"),
              std::string::npos);
}

// Unknown spellings and a missing setting both fall back to workspaceLimited. Case matters, so
// "ExternalFullAccess" does not grant externalFullAccess.
TEST(FileAccessMode, ExactSpellingsOnly) {
    EXPECT_EQ(file_access_mode_from_setting("strictApproval"), tools::FileAccessMode::strictApproval);
    EXPECT_EQ(file_access_mode_from_setting("externalFullAccess"), tools::FileAccessMode::externalFullAccess);
    EXPECT_EQ(file_access_mode_from_setting("ExternalFullAccess"), tools::FileAccessMode::workspaceLimited);
    EXPECT_EQ(file_access_mode_from_setting(std::nullopt), tools::FileAccessMode::workspaceLimited);
}

}  // namespace
}  // namespace brackwen::context
