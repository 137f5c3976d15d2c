// The console program with the bundled Keil plugin against the loopback mock
// provider: the model calls the plugin's `build` tool, the real build runs a
// stand-in UV4 named by UV4_PATH, and an interrupted run leaves no UV4 and no
// build folder behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/plugin_manager/plugin_manager.h"
#include "keil_test_support.h"
#include "mock_provider/mock_provider.h"
#include "support/file_contents.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace brackwen::core::keil {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using brackwen::testing::read_file_contents;
using brackwen::testing::write_file_contents;

// Builds one scripted model turn that makes a single tool call. The id, name and arguments pairs
// sit in one extra pair of braces, which makes nlohmann read `toolCalls` as an array holding one
// object; without them the pairs would become a plain object.
json call(const std::string& id, const std::string& name, json arguments) {
    return json{{"turn", {{"toolCalls", {{{"id", id}, {"name", name}, {"arguments", std::move(arguments)}}}}}}};
}

// A missing stat file counts as gone. Otherwise the state letter decides: it stands two characters
// after the parenthesis that closes the command name. The search runs from the end because a
// command name may itself hold a parenthesis. In "412 (sleep) Z 1" the last ')' is at index 10, so
// index 12 gives 'Z'.
bool gone_or_zombie(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    // An empty or cut-off line gives false, so a caller that polls simply looks again.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

class KeilCli : public ::testing::Test {
  protected:
    // Lays out what the program finds on disk before `run` starts it. `tmp_` has to exist
    // beforehand, since the tests list it afterwards and the filesystem calls throw on a missing
    // folder.
    void SetUp() override {
        write_file_contents(workspace_ / "fw" / "app.uvprojx",
                            brackwen::testing::keil_project_xml(brackwen::testing::keil_target_xml("App")));
        fs::create_directories(tmp_);
        // The base URL is the mock's own, so the model requests stay on the loopback. The selected
        // provider and model ids repeat the ids of the single entry under `providers` and have to
        // be changed together with it.
        const json providers = {
            {"mode", "user_key"},
            {"baseUrl", mock_.base_url()},
            {"apiKey", "sk-keil-NOT-A-KEY"},
            {"model", "mock-model"},
            {"fileAccessMode", "workspaceLimited"},
            {"selectedProviderId", "e2e"},
            {"selectedModelId", "mock-model"},
            {"providers", json::array({{{"id", "e2e"}, {"type", "openai-chat"}, {"models", {{{"id", "mock-model"}}}}}})},
        };
        write_file_contents(home_ / "config" / "providers.json", providers.dump(2));
    }

    // GoogleTest calls this after a failed ASSERT too, so the sleeping processes do not outlive a
    // broken run. A test that wrote no pid file gives an empty list here.
    void TearDown() override {
        // Whatever a failing run left alive is ended here.
        for (const auto& pid : uv4_pids())
            if (!gone_or_zombie(pid)) ::kill(std::stoi(pid), SIGKILL);
    }

    // Must run before `run`, which hands the path to the program as UV4_PATH. The shebang line and
    // the execute permission let the kernel start the script despite its .exe name.
    void uv4_script(const std::string& body) {
        write_file_contents(uv4_, "#!/bin/sh\n" + body);
        fs::permissions(uv4_, fs::perms::owner_all);
    }

    // The pids a sleeping UV4 wrote: its own and its background child's.
    std::vector<std::string> uv4_pids() const {
        // A missing file leaves the stream failed, so the loop ends at once and the list stays
        // empty.
        std::vector<std::string> pids;
        std::ifstream in(pid_file_);
        for (std::string pid; in >> pid;) pids.push_back(pid);
        return pids;
    }

    // Plays `script` through the mock and blocks until the program ends or times out. `on_started`
    // receives the program's pid, which is how a test can signal it while this call is still
    // waiting.
    brackwen::testing::ProcessOutcome run(const json& script, std::function<void(pid_t)> on_started = {}) {
        mock_.reset();
        mock_.load_script_json(script.dump());
        brackwen::testing::ProcessSpec spec;
        spec.program = BRACKWEN_CLI_PROGRAM;
        spec.args = {"--locale", "en", "--workspace", workspace_.string(), "--message",
                     "Build the App Target of fw/app.uvprojx", "--events-json", events_.string()};
        spec.cwd = root_.path().string();
        spec.env["BRACKWEN_HOME"] = home_.string();
        spec.env["HOME"] = home_.string();
        spec.env["UV4_PATH"] = uv4_.string();
        // The tests look into this folder after the run to see whether a build folder stayed
        // behind.
        spec.env["TMPDIR"] = tmp_.string();
        // Entries without a value, so that settings of the shell running the tests do not steer
        // the program: a proxy could divert the loopback requests, and the others could compete
        // with the values set above.
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                                 "BRACKWEN_AI_BASE_URL", "BRACKWEN_AI_MODEL", "BRACKWEN_AI_API_KEY", "KEIL_ROOT"})
            spec.env[name] = std::nullopt;
        spec.env["no_proxy"] = "127.0.0.1";
        // Longer than the roughly 60 seconds for which the SIGINT test may wait before it sends
        // its signal.
        spec.timeout = std::chrono::seconds(120);
        spec.on_started = std::move(on_started);
        return brackwen::testing::run_process(spec);
    }

    // The tool names any model request of the run declares (the first one,
    // the workspace probe, offers only the read-only tools).
    std::vector<std::string> declared() const {
        // A tool declared by several requests appears several times, so the list suits a search
        // but not a count.
        std::vector<std::string> names;
        for (const auto& body : mock_.request_bodies())
            if (body.contains("tools"))
                for (const auto& tool : body["tools"]) names.push_back(tool["function"]["name"].get<std::string>());
        return names;
    }

    // Declared first because the paths below are initialised from it in declaration order; it is
    // also destroyed after them.
    brackwen::testing::TempDir root_{"brackwen-keil-cli"};
    fs::path home_ = root_.path() / "home";
    fs::path workspace_ = root_.path() / "workspace";
    fs::path tmp_ = root_.path() / "tmp";
    fs::path events_ = root_.path() / "ev.json";
    fs::path uv4_ = root_.path() / "Keil" / "UV4" / "UV4.exe";
    // Lies outside `tmp_`, so the pid file is not mistaken for a leftover of the build.
    fs::path pid_file_ = root_.path() / "uv4.pids";
    brackwen::testing::mock::MockProvider mock_;
    // Computed by the plugin manager's own naming function, so the scripted call and the event
    // lookup use the name the program should declare.
    const std::string build_tool_ = plugins::plugin_agent_tool_name("brackwen.keil-build", "build");
};

TEST_F(KeilCli, TheModelBuildsATargetThroughTheBundledPlugin) {
    // The fifth argument is the Target name and the seventh is the file the build log goes to. One
    // line goes to standard output and the other to that log, so the test can see both come back.
    uv4_script("echo \"Build target '$5'\"; printf '0 Error(s), 0 Warning(s).\\n' > \"$7\"; exit 0\n");
    const auto outcome = run(json::array({call("call_probe_1", "read_file", {{"path", "AGENTS.md"}}),
                                          call("call_build_1", build_tool_,
                                               {{"projectFile", "fw/app.uvprojx"}, {"target", "App"}}),
                                          {{"turn", {{"text", {"Built App."}}}}}}));
    ASSERT_FALSE(outcome.timed_out);
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err << outcome.out;
    const auto names = declared();
    EXPECT_NE(std::find(names.begin(), names.end(), build_tool_), names.end()) << ::testing::PrintToString(names);
    EXPECT_NE(outcome.out.find("tool_result name=" + build_tool_ + " ok=true\n"), std::string::npos) << outcome.out;

    // Parsed in file order, so the result's keys can be checked as written.
    const auto events = nlohmann::ordered_json::parse(read_file_contents(events_));
    std::vector<nlohmann::ordered_json> results;
    for (const auto& e : events)
        if (e["type"] == "tool_result" && e["toolName"] == build_tool_) results.push_back(e);
    // The `read_file` result is filtered out by name above, so one entry means that the build ran
    // once.
    ASSERT_EQ(results.size(), 1u) << events.dump();
    EXPECT_EQ(results[0]["toolOk"], true) << results[0].dump();
    EXPECT_EQ(results[0]["text"], "Plugin Agent tool result: Keil build succeeded with exit code 0");
    const auto& result = results[0]["toolResult"]["modelResult"]["result"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"args", "cwd", "exitCode", "input", "pluginId", "pluginTaskId",
                                              "pluginToolId", "program", "stderr", "stdout", "success"}))
        << result.dump();
    EXPECT_EQ(result["exitCode"], 0);
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(result["program"], uv4_.string());
    // Standard output comes first, then the log text, with the log's final newline removed.
    EXPECT_EQ(result["stdout"], "Build target 'App'\n0 Error(s), 0 Warning(s).");
    EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(KeilCli, SigintStopsUV4AndRemovesTheBuildFolder) {
    const std::string pids = pid_file_.string();
    // The script records its own pid and that of its background child, then renames the finished
    // file into place. Whoever sees the file therefore finds both pids in it. The last sleep keeps
    // the script alive until it is killed.
    uv4_script("sleep 300 &\necho $$ $! > '" + pids + ".part'; mv '" + pids + ".part' '" + pids + "'\nsleep 300\n");
    std::thread sender;
    const auto outcome = run(json::array({call("call_probe_1", "read_file", {{"path", "AGENTS.md"}}),
                                          call("call_build_1", build_tool_,
                                                {{"projectFile", "fw/app.uvprojx"}, {"target", "App"}}),
                                           {{"turn", {{"text", {"Built App."}}}}}}),
                             [&](pid_t program) {
                                 // The wait runs in its own thread so that the callback returns at
                                 // once. `program` is captured by value because the parameter is
                                 // gone by the time the signal is sent. The loop ends when the pid
                                 // file appears or after 3000 polls of 20 ms.
                                 sender = std::thread([this, program] {
                                     // Signals once UV4 runs; a UV4 that never
                                     // starts leaves the program to its time-out.
                                     for (int i = 0; i < 3000 && !fs::exists(pid_file_); ++i)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                     ::kill(program, SIGINT);
                                 });
                             });
    // Destroying a thread that is still joinable would end the test program. The check covers a
    // run in which the callback was not called.
    if (sender.joinable()) sender.join();
    EXPECT_FALSE(outcome.timed_out);
    // The program has to die of the signal itself, not exit with a code, so that its caller can
    // tell it was interrupted.
    EXPECT_EQ(outcome.signal, SIGINT);
    EXPECT_EQ(outcome.err, "brackwen-agent-cli failed: interrupted by SIGINT\n");
    const auto started = uv4_pids();
    ASSERT_EQ(started.size(), 2u);
    // Allows 100 polls of 20 ms, about two seconds, for each pid.
    for (const auto& pid : started) {
        // The program kills the session before it re-raises the signal; the
        // kernel may still be reaping the processes for a moment.
        for (int i = 0; i < 100 && !gone_or_zombie(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(gone_or_zombie(pid)) << pid;
    }
    for (const auto& entry : fs::directory_iterator(tmp_))
        ADD_FAILURE() << "left behind: " << entry.path();
}

}  // namespace
}  // namespace brackwen::core::keil
