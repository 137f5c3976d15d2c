// The workspace's agent files end to end through the console program: one
// turn writes a skill, the next sees it in its editor context and writes the
// contributor guide, and a third reads the guide back, all in one user
// directory against the loopback mock provider.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "agent/context/slash_commands.h"
#include "mock_provider/mock_provider.h"
#include "mock_provider/provider_types.h"
#include "mock_provider/request_body.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/workspace_builder.h"

namespace brackwen::context {
namespace {

namespace fs = std::filesystem;
namespace mock = testing::mock;
using nlohmann::json;
using testing::read_file_contents;

constexpr const char* kKey = "sk-slash-NOT-A-REAL-KEY";
constexpr const char* kSkill = "# Release notes\n\nCollect the merged changes and write NOTES.md.\n";
constexpr const char* kGuide = "# Repository Guidelines\n\nBuild with make; the sources are in src/.\n";

mock::ToolCallScript write_call(const std::string& id, const std::string& path, const std::string& contents) {
    return {id, "write_file", json{{"path", path}, {"contents", contents}}.dump(), 2};
}

mock::TurnScript calls(mock::ToolCallScript call) {
    mock::TurnScript turn;
    turn.tool_calls.push_back(std::move(call));
    turn.finish = "tool_calls";
    return turn;
}

mock::TurnScript text(std::string line) {
    mock::TurnScript turn;
    turn.text = {std::move(line)};
    return turn;
}

// Taken only by a request whose body holds `needle`, so the mock itself
// checks what the opening request showed the model.
mock::Action only_when(const std::string& needle, mock::TurnScript turn) {
    mock::Action action;
    action.when_body_contains = needle;
    action.what = std::move(turn);
    return action;
}

class AgentFiles : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        fs::create_directories(home_);
        testing::WorkspaceBuilder(workspace_).file("src/main.c", "int main(void) { return 0; }\n");
        testing::write_file_contents(home_ / "config" / "providers.json",
                                     mock::providers_file(mock_.base_url(), GetParam(), kKey).dump(2) + "\n");
    }

    testing::ProcessOutcome run(const std::string& message, std::vector<std::string> extra = {}) {
        testing::ProcessSpec spec;
        spec.program = BRACKWEN_CLI_PROGRAM;
        spec.args = {"--locale", "en", "--workspace", workspace_.string(), "--message", message};
        spec.args.insert(spec.args.end(), extra.begin(), extra.end());
        spec.cwd = root_.str();
        spec.env["BRACKWEN_HOME"] = home_.string();
        spec.env["HOME"] = root_.str();
        spec.env["CODEX_HOME"] = std::nullopt;
        for (const char* proxy :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY",
              "BRACKWEN_AI_BASE_URL", "BRACKWEN_AI_MODEL", "BRACKWEN_AI_API_KEY"})
            spec.env[proxy] = std::nullopt;
        spec.env["no_proxy"] = "127.0.0.1";
        // The loop has no iteration bound: the time-out only ends a stray run.
        spec.timeout = std::chrono::seconds(90);
        auto outcome = testing::run_process(spec);
        EXPECT_FALSE(outcome.timed_out);
        for (const auto& output : {outcome.out, outcome.err})
            EXPECT_EQ(output.find(kKey), std::string::npos) << output;
        return outcome;
    }

    // The user turn of the n-th request the mock received.
    std::string user_turn(std::size_t n) const {
        const auto requests = mock_.requests();
        return n < requests.size() ? mock::final_user_text(json::parse(requests[n].body)) : std::string();
    }

    testing::TempDir root_{"brackwen-slash-e2e"};
    fs::path home_ = root_ / "home";
    fs::path workspace_ = root_ / "workspace";
    mock::MockProvider mock_;
};

INSTANTIATE_TEST_SUITE_P(Dialects, AgentFiles, mock::provider_types(), mock::provider_type_test_name);

TEST_P(AgentFiles, SkillAndGuideWrittenByOneTurnAreReadByTheNext) {
    const std::string skill_path = ".ai/skills/release-notes/SKILL.md";

    // The first run also answers the tool transport probe, which the user
    // directory then remembers for the later runs. write_file needs an
    // existing parent folder, so the model makes the skill folder first.
    mock_.play(
        {calls({"call_probe_1", "read_file", R"({"path":"AGENTS.md"})", 1}),
         calls({"call_mkdir_1", "run_command",
                R"({"command":"cmake","args":["-E","make_directory",".ai/skills/release-notes"],"cwd":"."})",
                1}),
         calls(write_call("call_skill_1", skill_path, kSkill)),
         text("Done: created the release-notes skill.")});
    auto r =
        run("Create a workspace skill named release-notes under .ai/skills",
            {"--require-file", (workspace_ / skill_path).string(), "--expect-contains", "# Release notes"});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("tool_result name=write_file ok=true\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file_contents(workspace_ / skill_path), kSkill);
    {
        testing::EnvGuard env;
        env.set("BRACKWEN_HOME", home_.string())
            .unset("CODEX_HOME")
            .unset("USERPROFILE")
            .set("HOME", root_.str());
        const auto list = builtin_slash_commands(workspace_.string(), true);
        ASSERT_EQ(list.size(), 6u);
        EXPECT_EQ(list.back().id, "workspace-skill:release-notes");
    }

    mock_.reset();
    mock_.enqueue(only_when("- Workspace AI skills: release-notes",
                            calls(write_call("call_guide_1", "AGENTS.md", kGuide))));
    mock_.play({text("Done: wrote AGENTS.md.")});
    r = run("Write AGENTS.md as this repository's contributor guide");
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("tool_result name=write_file ok=true\n"), std::string::npos) << r.out;
    EXPECT_NE(user_turn(0).find("- Workspace AI skills: release-notes"), std::string::npos) << user_turn(0);
    EXPECT_EQ(read_file_contents(workspace_ / "AGENTS.md"), kGuide);

    mock_.reset();
    const std::string guide_line =
        "- Workspace AGENTS.md: " + std::to_string(std::string_view(kGuide).size()) + " chars";
    mock_.enqueue(only_when(guide_line, text("It says to build with make.")));
    r = run("What does the contributor guide say?");
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    ASSERT_EQ(mock_.request_count(), 1u);
    const std::string opening = user_turn(0);
    EXPECT_NE(opening.find(guide_line), std::string::npos) << opening;
    EXPECT_NE(opening.find("Build with make; the sources are in src/."), std::string::npos) << opening;
    EXPECT_NE(opening.find("- Workspace AI skills: release-notes"), std::string::npos) << opening;

    EXPECT_EQ(read_file_contents(home_ / "logs" / "debug.log").find(kKey), std::string::npos);
}

}  // namespace
}  // namespace brackwen::context
