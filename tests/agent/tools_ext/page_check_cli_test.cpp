// The console program end to end with the plan, page snapshot and plugin
// inventory tools: the real binary against the loopback mock provider in each
// dialect, and a scripted page server on 127.0.0.1 whose /out page redirects
// to a second server on 127.0.0.2 that must hear nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "mock_provider/mock_provider.h"
#include "scripted_http/scripted_http_server.h"
#include "support/file_contents.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace brackwen::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using brackwen::testing::read_file_contents;
using brackwen::testing::write_file_contents;
using brackwen::testing::scripted::redirect_answer;
using brackwen::testing::scripted::ScriptedHttpServer;
using brackwen::testing::scripted::text_answer;

// The parameter is the provider type written into providers.json, so the same scenario runs once
// for each dialect.
class PageCheckCli : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Dialects, PageCheckCli, ::testing::Values("openai-chat", "openai-responses", "anthropic"),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameter name, so "openai-chat" becomes "openai_chat".
                             std::string name = info.param;
                             for (auto& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// The tool_result events of the events file, in order.
std::vector<json> tool_results(const json& events) {
    std::vector<json> out;
    for (const auto& e : events)
        if (e["type"] == "tool_result") out.push_back(e);
    return out;
}

// Sets up both servers, the home folder and the model's script, runs the program once, then checks
// its console lines, the events file and the request count of the second server.
TEST_P(PageCheckCli, ChecksALocalPageAndRefusesTheRedirectAway) {
    std::unique_ptr<ScriptedHttpServer> elsewhere;
    try {
        elsewhere = std::make_unique<ScriptedHttpServer>("127.0.0.2");
    } catch (const std::exception&) {
        GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    }
    // Answers whatever is asked, so a redirect that was followed would succeed and be counted
    // instead of ending in an error that looks like a refusal.
    elsewhere->on("*", ".*", text_answer(200, "<title>Secret</title>", "text/html"));
    ScriptedHttpServer page;
    // Title whitespace, a style block and a script are there to be cleaned up: the first must
    // collapse, and the other two must not reach the text preview.
    page.on("GET", "/",
            text_answer(200,
                        "<html><head><title>\n  My   App \n</title><style>h1 { color: red; }</style></head>"
                        "<body><script>console.log('x');</script><p>Hello</p><p>World</p></body></html>",
                        "text/html; charset=utf-8"));
    const std::string target = elsewhere->url("/");
    page.on("GET", "/out", redirect_answer(302, target));
    const std::string port = std::to_string(page.port());

    brackwen::testing::TempDir root{"brackwen-page-check"};
    const fs::path home = root.path() / "home";
    const fs::path workspace = root.path() / "workspace";
    fs::create_directories(workspace);
    brackwen::testing::mock::MockProvider mock;
    const json providers = {
        {"mode", "user_key"},
        {"baseUrl", mock.base_url()},
        {"apiKey", "sk-page-check-NOT-A-KEY"},
        {"model", "mock-model"},
        {"fileAccessMode", "workspaceLimited"},
        {"selectedProviderId", "e2e"},
        {"selectedModelId", "mock-model"},
        {"providers", json::array({{{"id", "e2e"}, {"type", GetParam()}, {"models", {{{"id", "mock-model"}}}}}})},
    };
    write_file_contents(home / "config" / "providers.json", providers.dump(2));

    // Builds one model turn holding a single tool call.
    auto call = [](const char* id, const char* name, json arguments) {
        return json{{"turn", {{"toolCalls", {{{"id", id}, {"name", name}, {"arguments", std::move(arguments)}}}}}}};
    };
    // The order follows the run: the probe's read comes first, then the four tools under test,
    // then a plain text turn that ends the conversation. A new call needs its turn placed before
    // that last text.
    const json script = {
        // The transport probe's forced read.
        call("call_probe_1", "read_file", {{"path", "AGENTS.md"}}),
        call("call_plan_1", "update_plan",
             {{"items", {{{"step", "Look at the page"}, {"status", "in_progress"}},
                         {{"step", "Plan the fix"}, {"status", "pending"}}}}}),
        call("call_page_1", "ui_snapshot", {{"url", "http://LOCALHOST:" + port}}),
        call("call_page_2", "ui_snapshot", {{"url", "http://127.0.0.1:" + port + "/out"}}),
        call("call_plugins_1", "list_plugins", json::object()),
        {{"turn", {{"text", {"The page shows My App."}}}}},
    };
    mock.load_script_json(script.dump());

    brackwen::testing::ProcessSpec spec;
    spec.program = BRACKWEN_CLI_PROGRAM;
    const fs::path events_path = root.path() / "ev.json";
    spec.args = {"--locale",  "en", "--workspace", workspace.string(), "--message",
                 "Check the page my dev server shows and plan the fix", "--events-json", events_path.string()};
    spec.cwd = root.path().string();
    spec.env["BRACKWEN_HOME"] = home.string();
    spec.env["HOME"] = home.string();
    // The settings of the machine running the test must not steer the child: a proxy could take
    // the loopback requests, and the BRACKWEN_AI values could compete with providers.json.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                             "BRACKWEN_AI_BASE_URL", "BRACKWEN_AI_MODEL", "BRACKWEN_AI_API_KEY"})
        spec.env[name] = std::nullopt;
    spec.env["no_proxy"] = "127.0.0.1";
    spec.timeout = std::chrono::seconds(90);
    const auto outcome = brackwen::testing::run_process(spec);
    // Checked before the exit code, and both with ASSERT, since the events file read below is only
    // meaningful after a completed run.
    ASSERT_FALSE(outcome.timed_out);
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err << outcome.out;
    EXPECT_NE(outcome.out.find("tool_result name=update_plan ok=true\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("tool_result name=ui_snapshot ok=true\n"), std::string::npos) << outcome.out;
    // The search shows only that one snapshot passed and one failed; which of them did is settled
    // by the ordered events below.
    EXPECT_NE(outcome.out.find("tool_result name=ui_snapshot ok=false\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("tool_result name=list_plugins ok=true\n"), std::string::npos) << outcome.out;

    const auto results = tool_results(json::parse(read_file_contents(events_path)));
    std::vector<json> ours;
    // Leaves out the probe's read, so the indexes below depend only on the four scripted tools.
    for (const auto& r : results)
        if (r["toolName"] != "read_file") ours.push_back(r);
    // Must stop the test on a mismatch, because the code below indexes ours up to 3.
    ASSERT_EQ(ours.size(), 4u);
    const std::vector<bool> ok = {true, true, false, true};
    for (std::size_t i = 0; i < ok.size(); ++i) EXPECT_EQ(ours[i]["toolOk"], ok[i]) << ours[i].dump();
    EXPECT_EQ(ours[0]["toolName"], "update_plan");
    EXPECT_EQ(ours[0]["toolResult"]["modelResult"]["result"]["items"][1],
              json({{"status", "pending"}, {"step", "Plan the fix"}}));
    const json& page_result = ours[1]["toolResult"]["modelResult"]["result"];
    EXPECT_EQ(page_result["url"], "http://localhost:" + port + "/");
    EXPECT_EQ(page_result["status"], 200);
    EXPECT_EQ(page_result["title"], "My App");
    // The title comes first, then the two paragraphs, joined by single spaces.
    EXPECT_EQ(page_result["textPreview"], "My App Hello World");
    EXPECT_EQ(ours[2]["text"], "Workspace tool failed: Unable to fetch UI snapshot URL: redirect to a "
                               "non-localhost URL was refused (" + target + ")");
    // The two bundled plugins beside the program.
    EXPECT_EQ(ours[3]["toolResult"]["modelResult"]["result"]["count"], 2);
    // Proves that the redirect target was judged before connecting: a request that was sent and
    // then discarded would still be counted.
    EXPECT_EQ(elsewhere->request_count(), 0u);
}

}  // namespace
}  // namespace brackwen::tools
