// The console program delegating end to end: the real binary against the
// loopback mock provider in each dialect, with a subagent model of its own.
// Two workers read and answer, then the main run fixes the typo.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mock_provider/mock_provider.h"
#include "mock_provider/request_body.h"
#include "support/file_contents.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace brackwen::subagents {
namespace {

namespace fs = std::filesystem;
namespace mock = brackwen::testing::mock;
using nlohmann::json;
using testing::read_file_contents;
using testing::write_file_contents;

// The test writes a providers file and a small workspace into a temporary folder, queues the
// provider's replies with act, and starts the command-line program as a child process. Replies
// carrying a match text belong to the probe or to one of the two workers; those without one serve
// the main run in order. After the process ends, the test checks the workspace files, the printed
// output, the events file, the request bodies kept by the mock and the debug log. The script has
// to be complete and the configuration written before the process starts.
constexpr const char* kKey = "sk-subagent-NOT-A-REAL-KEY";
constexpr const char* kMessage = "Fix the typo recieve in this repository";
// The doubled backslash leaves a backslash and an n in the text, which is how a newline looks
// inside a raw JSON body. The heading is needed because the prompt alone also appears in the main
// run's replayed delegation. The rest must match the task prompts scripted below.
constexpr const char* kReadmeWorker = "Delegated subagent task:\\nFind recieve in README.md";
constexpr const char* kGuideWorker = "Delegated subagent task:\\nFind recieve in docs/guide.md";

struct Dialect {
    const char* type;
    mock::Route route;
};

void PrintTo(const Dialect& dialect, std::ostream* out) {
    *out << dialect.type;
}

// The model name fills three places that must agree: the model itself, the selected model id and
// the provider's model list. The provider id e2e likewise has to match the selected one.
json provider(const std::string& base_url, const char* type, const std::string& model) {
    return json{{"mode", "user_key"},
                {"baseUrl", base_url},
                {"apiKey", kKey},
                {"model", model},
                {"selectedProviderId", "e2e"},
                {"selectedModelId", model},
                {"providers", json::array({{{"id", "e2e"}, {"type", type}, {"models", json::array({{{"id", model}}})}}})}};
}

class SubagentCli : public ::testing::TestWithParam<Dialect> {
  protected:
    // Adds one scripted turn per call; the test depends on later calls adding to the script and
    // not replacing it. Turns with the same match text are used in the order they were added. The
    // route is left open so that one script serves all three dialects.
    void act(std::optional<std::string> when, const json& turn) {
        json action = {{"route", "any"}, {"turn", turn}};
        if (when) action["when"] = *when;
        mock_.load_script_json(json::array({action}).dump());
    }

    // A turn with a single tool call, written without regard to dialect.
    static json calls(const std::string& id, const std::string& name, const json& arguments) {
        return json{{"toolCalls", json::array({{{"id", id}, {"name", name}, {"arguments", arguments}}})}};
    }

    testing::TempDir root_{"brackwen-subagent-cli"};
    mock::MockProvider mock_;
};

TEST_P(SubagentCli, TwoWorkersReadThenTheMainRunFixesTheTypo) {
    // Home and workspace are separate folders, so the configuration and the logs do not end up
    // among the files the agent works on.
    const fs::path home = root_ / "home";
    const fs::path workspace = root_ / "workspace";
    const fs::path events_path = root_ / "ev.json";
    write_file_contents(workspace / "README.md", "We recieve mail.\n");
    write_file_contents(workspace / "docs" / "guide.md", "Guide: recieve\n");
    json config = provider(mock_.base_url(), GetParam().type, "mock-model");
    // Same mock, other model name: this is what lets the events below prove that the workers ran
    // on the subagent model.
    config["subagentConfig"] = provider(mock_.base_url(), GetParam().type, "sub-model");
    write_file_contents(home / "config" / "providers.json", config.dump(2) + "\n");

    // The probe gets a reply of its own; otherwise it would use up the first turn meant for the
    // main run.
    act("You are validating whether this provider/model preserves",
        calls("call_probe", "read_file", {{"path", "AGENTS.md"}}));
    // Each worker takes two turns, a read and then an answer. Matching on the worker's own prompt
    // keeps the replies apart whichever worker asks first.
    act(kReadmeWorker, calls("call_w1", "read_file", {{"path", "README.md"}}));
    act(kReadmeWorker, json{{"text", {"README.md line 1: recieve."}}});
    act(kGuideWorker, calls("call_w2", "read_file", {{"path", "docs/guide.md"}}));
    act(kGuideWorker, json{{"text", {"docs/guide.md line 1: recieve."}}});
    // First of three main-run turns: delegate, replace, answer. One task has a role and the other
    // leaves it out, so both forms pass through the program.
    act(std::nullopt, calls("call_delegate", "delegate_subagents",
                            {{"tasks",
                              {{{"id", "readme"}, {"name", "README"}, {"prompt", "Find recieve in README.md"}},
                               {{"id", "guide"},
                                {"name", "Guide"},
                                {"role", "reviewer"},
                                {"prompt", "Find recieve in docs/guide.md"}}}}}));
    act(std::nullopt,
        calls("call_replace", "replace_text", {{"path", "README.md"}, {"oldText", "recieve"}, {"newText", "receive"}}));
    act(std::nullopt, json{{"text", {"Done: modified README.md"}}});

    testing::ProcessSpec spec;
    spec.program = BRACKWEN_CLI_PROGRAM;
    spec.args = {"--locale",         "en",
                 "--workspace",      workspace.string(),
                 "--message",        kMessage,
                 "--require-file",   (workspace / "README.md").string(),
                 "--expect-contains", "receive",
                 "--events-json",    events_path.string()};
    // The working folder is the parent of the workspace, so relative tool paths such as README.md
    // have to be resolved against the --workspace argument.
    spec.cwd = root_.str();
    spec.env["BRACKWEN_HOME"] = home.string();
    spec.env["HOME"] = home.string();
    // A proxy or an overriding address, model or key from the host's environment could lead the
    // child away from the mock, so these are cleared.
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                              "NO_PROXY", "BRACKWEN_AI_BASE_URL", "BRACKWEN_AI_MODEL", "BRACKWEN_AI_API_KEY"})
        spec.env[proxy] = std::nullopt;
    spec.env["no_proxy"] = "127.0.0.1";
    // The loop has no iteration bound: the time-out is what ends a stray run.
    spec.timeout = std::chrono::seconds(90);
    const auto r = testing::run_process(spec);
    // Checked before the exit code, which says nothing useful about a process that was stopped for
    // running too long.
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    EXPECT_EQ(read_file_contents(workspace / "README.md"), "We receive mail.\n");
    // The second file keeps its typo: the workers only read, and the main run replaced text in
    // README.md alone.
    EXPECT_EQ(read_file_contents(workspace / "docs" / "guide.md"), "Guide: recieve\n");

    // Only the main run's tool calls print; the workers' reads stay inside.
    EXPECT_NE(r.out.find("tool_result name=replace_text ok=true"), std::string::npos) << r.out;
    // The main run's own scripted turns contain no read_file call, so a hit here would be a
    // worker's read leaking into the output.
    EXPECT_EQ(r.out.find("name=read_file"), std::string::npos) << r.out;
    // The key contains this word as well, so printing the key would also fail here.
    EXPECT_EQ(r.out.find("subagent"), std::string::npos) << r.out;

    const json events = json::parse(read_file_contents(events_path));
    std::vector<std::string> shape;
    for (const auto& e : events) {
        const std::string type = e["type"];
        // Other event types are skipped, so the order compared below is that of the subagent
        // events alone.
        if (type != "subagent_start" && type != "subagent_result") continue;
        shape.push_back(type + " " + e["subagent"]["id"].get<std::string>());
        // The event and its nested subagent record each carry the model, and both must name the
        // subagent's.
        EXPECT_EQ(e["model"], "sub-model");
        EXPECT_EQ(e["subagent"]["model"], "sub-model");
    }
    // Both starts come before both results, and the results keep task order, whichever worker
    // finishes first.
    EXPECT_EQ(shape, (std::vector<std::string>{"subagent_start readme", "subagent_start guide",
                                               "subagent_result readme", "subagent_result guide"}));

    // The request after the batch replays the delegation with its results.
    bool replayed = false;
    for (const auto& body : mock_.request_bodies()) {
        for (const auto& call : mock::replayed_calls(body)) {
            if (call.name != "delegate_subagents") continue;
            replayed = true;
            // The delegation is replayed under an id made by the runtime, not under the scripted
            // call_delegate.
            EXPECT_TRUE(call.id.starts_with("brackwen_sub_")) << call.id;
            const auto results = mock::replayed_results(body);
            // Fatal on purpose: at() below would throw if the delegation had no result under its
            // id.
            ASSERT_EQ(results.count(call.id), 1u);
            EXPECT_NE(results.at(call.id).find("README.md line 1: recieve."), std::string::npos);
        }
    }
    // Without this, a run that never replayed the delegation would skip the checks in the loop and
    // pass.
    EXPECT_TRUE(replayed);

    // The key never shows: not in the outputs, the events file or the log.
    for (const auto& text : {r.out, r.err, read_file_contents(events_path),
                             read_file_contents(home / "logs" / "debug.log")})
        EXPECT_EQ(text.find(kKey), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Dialects, SubagentCli,
                         ::testing::Values(Dialect{"openai-chat", mock::Route::Chat},
                                           Dialect{"openai-responses", mock::Route::Responses},
                                           Dialect{"anthropic", mock::Route::Messages}),
                         [](const auto& info) {
                             // A test name may hold only letters, digits and underscores, so
                             // openai-chat becomes openai_chat.
                             std::string name = info.param.type;
                             for (auto& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace brackwen::subagents
