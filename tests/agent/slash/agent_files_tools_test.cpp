// The workspace's agent files are ordinary workspace files: the reading,
// search and editing tools reach `.ai/` as they reach any folder, while the
// ignored build and dependency folders stay out of listings and searches.
// (write_file needs the parent folder to exist, so the skill folder is there.)
#include <gtest/gtest.h>

#include "../tools/tools_fixture.h"
#include "support/workspace_builder.h"

namespace brackwen::tools {
namespace {

using nlohmann::json;

TEST(AgentFilesTools, AiFolderIsNotIgnored) {
    testing::ToolsFixture f;
    f.w.file(".ai/skills/release-notes/SKILL.md", "# Release notes\nCollect the changes.\n")
        .file("dist/hidden/SKILL.md", "# Release notes\nCollect the changes.\n")
        .file("AGENTS.md", "# Repository Guidelines\n")
        .dir(".ai/skills/triage/");
    const PathPolicy policy = f.policy(FileAccessMode::workspaceLimited);
    const ToolRun run{f.context, policy, nullptr, nullptr};

    const struct {
        const char* tool;
        json arguments;
        const char* expected;  // in the result
    } reads[] = {
        {"list_workspace", {{"recursive", true}}, "release-notes"},
        {"find_files", {{"pattern", "SKILL.md"}}, ".ai/skills/release-notes/SKILL.md"},
        {"search_text", {{"query", "Collect the changes"}}, ".ai/skills/release-notes/SKILL.md"},
        {"read_file", {{"path", ".ai/skills/release-notes/SKILL.md"}}, "Collect the changes."},
    };
    for (const auto& c : reads) {
        const auto outcome = run_workspace_tool(run, c.tool, c.arguments);
        const auto* success = std::get_if<ToolSuccess>(&outcome);
        ASSERT_NE(success, nullptr) << c.tool << ": " << std::get<ToolFailure>(outcome).error;
        const std::string result = success->result.dump();
        EXPECT_NE(result.find(c.expected), std::string::npos) << c.tool << ": " << result;
        EXPECT_EQ(result.find("dist/hidden"), std::string::npos) << c.tool << ": " << result;
    }

    const struct {
        const char* tool;
        json arguments;
        const char* path;
        const char* contents;
    } edits[] = {
        {"write_file",
         {{"path", ".ai/skills/triage/SKILL.md"}, {"contents", "# Triage\n"}},
         ".ai/skills/triage/SKILL.md",
         "# Triage\n"},
        {"replace_text",
         {{"path", ".ai/skills/release-notes/SKILL.md"}, {"oldText", "Collect"}, {"newText", "Gather"}},
         ".ai/skills/release-notes/SKILL.md",
         "# Release notes\nGather the changes.\n"},
        {"write_file", {{"path", "AGENTS.md"}, {"contents", "# Guide\n"}}, "AGENTS.md", "# Guide\n"},
    };
    for (const auto& c : edits) {
        const auto outcome = run_workspace_tool(run, c.tool, c.arguments);
        ASSERT_TRUE(std::holds_alternative<ToolSuccess>(outcome))
            << c.tool << ": " << std::get<ToolFailure>(outcome).error;
        EXPECT_EQ(brackwen::testing::read_bytes(f.W / c.path), c.contents) << c.tool;
    }
}

}  // namespace
}  // namespace brackwen::tools
