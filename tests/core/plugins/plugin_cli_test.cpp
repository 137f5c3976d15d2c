// The console program with a user plugin's Agent tool against the loopback
// mock provider: the tool is declared with its normalised schema, a scripted
// call runs its task, and a disabled plugin declares nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/plugin_manager/plugin_manager.h"
#include "mock_provider/mock_provider.h"
#include "support/file_contents.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace brackwen::core::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using brackwen::testing::read_file_contents;
using brackwen::testing::write_file_contents;

// The nested braces follow nlohmann::json's rule: a list whose elements are all pairs starting
// with a string becomes an object, and another list becomes an array. So `{"required", {"word"}}`
// gives `"required":["word"]`. There is no `additionalProperties` here, because the test expects
// the program to add it when it declares the tool.
const json kSchema = {{"type", "object"}, {"properties", {{"word", {{"type", "string"}}}}}, {"required", {"word"}}};

// Holds one home, one workspace and one mock for a whole test, so a test can run the program
// several times against the same installed plugin. Call run() first and declared() after it, since
// declared() reads the requests that the last run left in the mock.
class PluginCli : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(workspace_);
        // The pieces must agree with each other: the tool names the task by its id `say`, the
        // task's program is listed under `execute`, and `${input.word}` is a property of the input
        // schema. The manifest rules refuse a tool when one of these links is broken.
        const json manifest = {
            {"id", "echo.plugin"},
            {"name", "Echo"},
            {"version", "1.0.0"},
            {"permissions", {{"process", {{"execute", {"cmake"}}}}}},
            {"contributes",
             {{"tasks", {{{"id", "say"}, {"label", "Say"}, {"command", {{"program", "cmake"}, {"args", {"-E", "echo", "${input.word}"}}}}}}},
              {"agentTools", {{{"id", "say"}, {"title", "Say"}, {"description", "Echoes a word"}, {"task", "say"}, {"inputSchema", kSchema}}}}}}};
        write_file_contents(home_ / "extensions" / "echo" / "extension.json", manifest.dump(2));
        // The base URL is the mock's, so it must be read from the running mock and not written as
        // a constant. The selected provider and model ids repeat the ids in the `providers` array.
        const json providers = {
            {"mode", "user_key"},
            {"baseUrl", mock_.base_url()},
            {"apiKey", "sk-plugin-NOT-A-KEY"},
            {"model", "mock-model"},
            {"fileAccessMode", "workspaceLimited"},
            {"selectedProviderId", "e2e"},
            {"selectedModelId", "mock-model"},
            {"providers", json::array({{{"id", "e2e"}, {"type", "openai-chat"}, {"models", {{{"id", "mock-model"}}}}}})},
        };
        write_file_contents(home_ / "config" / "providers.json", providers.dump(2));
    }

    // Resets the mock before loading the script, because declared() looks at request 0 and the
    // second run's first request must be the one found there. The home folder is left alone, so
    // files a test writes between runs are seen by the next process.
    brackwen::testing::ProcessOutcome run(const json& script) {
        mock_.reset();
        mock_.load_script_json(script.dump());
        brackwen::testing::ProcessSpec spec;
        spec.program = BRACKWEN_CLI_PROGRAM;
        // Each run names the same `ev.json`, so a test has to read the events of one run before it
        // starts the next.
        spec.args = {"--locale", "en", "--workspace", workspace_.string(), "--message", "Say hello through the plugin",
                     "--events-json", (root_.path() / "ev.json").string()};
        spec.cwd = root_.path().string();
        // Both variables lead to the temporary home, which keeps the settings and plugins of the
        // person running the tests out of the result.
        spec.env["BRACKWEN_HOME"] = home_.string();
        spec.env["HOME"] = home_.string();
        // Entries of std::nullopt carry no value, unlike an empty string. A proxy inherited from
        // the test's environment could divert the loopback request, and an inherited base URL,
        // model or key could compete with the written provider file.
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                                 "BRACKWEN_AI_BASE_URL", "BRACKWEN_AI_MODEL", "BRACKWEN_AI_API_KEY"})
            spec.env[name] = std::nullopt;
        spec.env["no_proxy"] = "127.0.0.1";
        spec.timeout = std::chrono::seconds(120);
        return brackwen::testing::run_process(spec);
    }

    // The tools the first model request declares, by name.
    std::map<std::string, json> declared() const {
        std::map<std::string, json> tools;
        const auto bodies = mock_.request_bodies();
        // `bodies` is const, and operator[] on a const json object needs the key to exist, so
        // `contains` must come first. Without a request or a tool list the map is empty, and the
        // caller's assertion fails with its own output.
        if (bodies.empty() || !bodies[0].contains("tools")) return tools;
        for (const auto& tool : bodies[0]["tools"])
            tools[tool["function"]["name"].get<std::string>()] = tool["function"];
        return tools;
    }

    // The order of these members matters: `home_` and `workspace_` are initialised from `root_`,
    // so it must be declared before them.
    brackwen::testing::TempDir root_{"brackwen-plugin-cli"};
    fs::path home_ = root_.path() / "home";
    fs::path workspace_ = root_.path() / "workspace";
    brackwen::testing::mock::MockProvider mock_;
};

// Builds one scripted model turn with a single tool call, in the form
// `{"turn":{"toolCalls":[{"id":...,"name":...,"arguments":...}]}}`. run() takes an array of such
// turns.
json call(const std::string& id, const std::string& name, json arguments) {
    return json{{"turn", {{"toolCalls", {{{"id", id}, {"name", name}, {"arguments", std::move(arguments)}}}}}}};
}

TEST_F(PluginCli, DeclaresAndRunsThePluginToolUntilDisabled) {
    const std::string name = plugin_agent_tool_name("echo.plugin", "say");
    // Three turns are scripted: a file read, the plugin call and a closing text. Nothing creates
    // `AGENTS.md` in the workspace and the result of that read is not checked; the later
    // assertions concern the plugin call.
    const auto outcome = run(json::array({call("call_probe_1", "read_file", {{"path", "AGENTS.md"}}),
                                          call("call_say_1", name, {{"word", "hello-plugin"}}),
                                          {{"turn", {{"text", {"Done."}}}}}}));
    ASSERT_FALSE(outcome.timed_out);
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err << outcome.out;
    const auto tools = declared();
    ASSERT_TRUE(tools.count(name)) << mock_.requests_json();
    // Compares whole values, so a keyword added or lost by the normalisation fails the test. The
    // expected object is kSchema plus `"additionalProperties": false`.
    EXPECT_EQ(tools.at(name)["parameters"], json({{"type", "object"},
                                                  {"properties", {{"word", {{"type", "string"}}}}},
                                                  {"required", {"word"}},
                                                  {"additionalProperties", false}}));
    // The bundled Keil plugin beside the program offers its two tools.
    EXPECT_TRUE(tools.count(plugin_agent_tool_name("brackwen.keil-build", "build")));
    EXPECT_TRUE(tools.count(plugin_agent_tool_name("brackwen.keil-build", "rebuild")));
    EXPECT_NE(outcome.out.find("tool_result name=" + name + " ok=true\n"), std::string::npos) << outcome.out;
    const json events = json::parse(read_file_contents(root_.path() / "ev.json"));
    // The checks in the loop run just for matching events, so with no match they would all be
    // skipped silently. The flag turns that case into a failure.
    bool seen = false;
    for (const auto& e : events) {
        if (e["type"] != "tool_result" || e["toolName"] != name) continue;
        seen = true;
        const json& result = e["toolResult"]["modelResult"]["result"];
        EXPECT_EQ(result["pluginId"], "echo.plugin") << e.dump();
        EXPECT_NE(e.dump().find("hello-plugin"), std::string::npos) << e.dump();
    }
    EXPECT_TRUE(seen);

    // The file is written directly and not through the plugin manager, so the second process has
    // to pick up the disabled id from disk by itself.
    write_file_contents(home_ / "config" / "plugins.json", "{\"disabled\":[\"echo.plugin\"]}");
    const auto off = run(json::array({{{"turn", {{"text", {"Done."}}}}}}));
    ASSERT_EQ(off.exit_code, 0) << off.err << off.out << mock_.requests_json();
    const auto after = declared();
    EXPECT_FALSE(after.count(name));
    // The bundled tool must still be declared, which shows that the state file switched off one
    // plugin and not plugin tools as a whole.
    EXPECT_TRUE(after.count(plugin_agent_tool_name("brackwen.keil-build", "build")));
}

}  // namespace
}  // namespace brackwen::core::plugins
