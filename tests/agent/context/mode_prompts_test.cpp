/*
 * Checks the three mode prompts in two ways: as compiled in, and as loaded from a user directory.
 * The form test walks the embedded table and kForms with one index, so both must keep the same
 * order, and it judges each text line by line after lines_of has split it. The loader tests share
 * a fixture that points BRACKWEN_HOME at a temporary directory and loads once before each test
 * body, so the agents folder is already filled when a test replaces a file and loads again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/prompt_defaults/embedded_prompts.h"
#include "agent/prompt_defaults/sync.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::context {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::read_file_contents;
using testing::TempDir;
using testing::WorkspaceBuilder;

struct ModePromptForm {
    const char* file;
    const char* title;
    // Only the start of the role paragraph; the line in the text may go on after it.
    const char* role;
    std::vector<std::string> headings;
};

const ModePromptForm kForms[] = {
    {"agent.md",
     "# Brackwen Agent Mode",
     "You are Brackwen's execution-mode programming assistant.",
     {"## Project context", "## Execution boundary", "## Native actions and runtime results",
      "## Permissions and approval continuation", "## Collaboration", "## Subagents", "## Completion"}},
    {"ask.md",
     "# Brackwen Ask Mode",
     "You are Brackwen's read-only explanation and diagnosis assistant.",
     {"## Project context", "## Mode boundary", "## Native actions and approvals",
      "## Reasoning and response"}},
    {"plan.md",
     "# Brackwen Plan Mode",
     "You are Brackwen's read-only planning assistant.",
     {"## Project context", "## Mode boundary", "## Native actions and approvals", "## Planning method",
      "## Final plan"}},
};

// An LF ends a line here and does not open another: "a\n\nb\n" gives "a", "" and "b", with no
// empty element after the last LF.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Title, empty line, one role paragraph, then sections of a heading, an
// empty line and "- " rules, separated by empty lines; ASCII with LF ends
// and exactly one final LF; the compiled text is the source file byte for byte.
TEST(ModePrompts, FormOfTheBuiltInTexts) {
    // Stops the test before the loop, which indexes both arrays up to 2.
    ASSERT_EQ(prompt_defaults::EMBEDDED_PROMPT_DEFAULTS.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const ModePromptForm& form = kForms[i];
        const std::string_view text = prompt_defaults::EMBEDDED_PROMPT_DEFAULTS[i].content;
        EXPECT_EQ(prompt_defaults::EMBEDDED_PROMPT_DEFAULTS[i].file_name, form.file);
        EXPECT_EQ(text, read_file_contents(fs::path(BRACKWEN_SOURCE_DIR) / "src/agent/prompt_defaults" /
                                           form.file));
        EXPECT_TRUE(text.ends_with("\n") && !text.ends_with("\n\n")) << form.file;
        for (const char c : text) {
            // Where char is signed, a byte such as 0xE2 is negative and would pass a plain
            // comparison with 0x80, hence the cast. ASSERT ends the test at the first bad byte
            // instead of reporting each one.
            ASSERT_TRUE(c != '\r' && static_cast<unsigned char>(c) < 0x80) << form.file;
        }
        const auto lines = lines_of(text);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], form.title);
        EXPECT_EQ(lines[1], "");
        EXPECT_TRUE(lines[2].starts_with(form.role)) << lines[2];
        std::vector<std::string> headings;
        for (std::size_t n = 3; n < lines.size(); ++n) {
            const std::string& line = lines[n];
            if (line.empty()) {
                // Since the final LF adds no element, an empty last element means that the text
                // ends in two LFs.
                EXPECT_TRUE(n + 1 < lines.size()) << form.file << ": empty last line";
                continue;
            }
            if (line.starts_with("## ")) {
                EXPECT_EQ(lines[n - 1], "") << form.file << " line " << n;
                // Has to be fatal, because the next two checks read lines[n + 1] and lines[n + 2].
                // Reading lines[n - 1] needs no such guard, as n starts at 3.
                ASSERT_LT(n + 2, lines.size());
                EXPECT_EQ(lines[n + 1], "") << form.file << " line " << n;
                EXPECT_TRUE(lines[n + 2].starts_with("- ")) << form.file << " line " << n;
                headings.push_back(line);
                continue;
            }
            EXPECT_TRUE(line.starts_with("- ")) << form.file << ": " << line;
            // Any non-empty line between the role paragraph and the first heading fails here, even
            // one that starts with "- ".
            EXPECT_FALSE(headings.empty()) << form.file << ": a second role paragraph";
        }
        // Compares the whole list, so a missing, additional or reordered section fails.
        EXPECT_EQ(headings, form.headings) << form.file;
    }
    EXPECT_EQ(prompt_defaults::embedded_agent_mode_prompt(protocol::AgentMode::Ask), prompt_defaults::EMBEDDED_PROMPT_DEFAULTS[1].content);
}

// The prompt of a mode is read from the user's agents folder after the
// synchronisation; a file that cannot be read gives the built-in text and a
// WARN line naming the bare file.
class ModePromptLoader : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must come before the load below, which finds the user directory through this variable.
        // If that load's ASSERT fails, GoogleTest does not run the test body.
        env_.set("BRACKWEN_HOME", home_.str());
        // The first load writes the three files and the state.
        ASSERT_EQ(prompt_defaults::load_agent_mode_prompt(protocol::AgentMode::Plan), prompt_defaults::embedded_agent_mode_prompt(protocol::AgentMode::Plan));
    }
    std::string debug_log() const { return read_file_contents(home_ / "logs/debug.log"); }

    TempDir home_;
    // Declared after home_ and therefore destroyed before it, while the directory object still
    // exists.
    EnvGuard env_;
};

TEST_F(ModePromptLoader, EditedFileIsUsedAsItStands) {
    // Produces the same text as GBK bytes. The load below is expected to return it as UTF-8, so
    // the loader has to decode the file and not just copy its bytes.
    const auto outcome =
        testing::run_process({"iconv", {"-f", "utf-8", "-t", "gbk"}, {}, {}, false, "# 计划\n只读。\n"});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    WorkspaceBuilder agents(home_ / "agents");
    // An edit of a current default is kept by the synchronisation.
    agents.file("plan.md", outcome.out);
    EXPECT_EQ(prompt_defaults::load_agent_mode_prompt(protocol::AgentMode::Plan), "# 计划\n只读。\n");
    // An empty file counts as an edit too: the result is the empty prompt, not the built-in one.
    agents.file("ask.md", "");
    EXPECT_EQ(prompt_defaults::load_agent_mode_prompt(protocol::AgentMode::Ask), "");
}

TEST_F(ModePromptLoader, UnreadableFileFallsBackWithAWarning) {
    fs::remove(home_ / "agents/agent.md");
    // A directory now has the file's name, so the path exists but cannot be read as a text file.
    fs::create_directory(home_ / "agents/agent.md");
    EXPECT_EQ(prompt_defaults::load_agent_mode_prompt(protocol::AgentMode::Agent), prompt_defaults::embedded_agent_mode_prompt(protocol::AgentMode::Agent));
    const std::string log = debug_log();
    // The match ends at "error=", which leaves the wording of the reason open.
    EXPECT_NE(log.find("Agent prompt file unavailable; using embedded default file=agent.md error="),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace brackwen::context
