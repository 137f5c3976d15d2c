// The agent's Keil build tool in whole turns against the loopback mock
// provider: the model calls the `build` tool of the bundled Keil plugin, the
// real build runs a stand-in UV4, and a cancelled turn leaves no UV4 and no
// folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent/context/workspace_tool_context.h"
#include "agent/tools/plugin_sources.h"
#include "agent/turn/turn_driver.h"
#include "base/app_handle.h"
#include "base/cancel.h"
#include "core/extension_registry/manifest/manifest.h"
#include "core/keil/keil_build.h"
#include "keil_test_support.h"
#include "mock_provider/local_turn.h"
#include "mock_provider/mock_provider.h"
#include "mock_provider/tool_call_turn.h"
#include "support/env_guard.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "support/tool_result_events.h"
#include "support/workspace_builder.h"

namespace brackwen::tools {
namespace {

namespace fs = std::filesystem;
namespace mock = brackwen::testing::mock;
using nlohmann::json;

using EventHandle = testing::ToolResultEvents;

// The Agent tools of the bundled Keil plugin, read from its manifest as the
// plugin list would: adapter keil-uvprojx, tools build and rebuild with the
// inputs projectFile and target.
std::vector<PluginAgentToolRef> bundled_keil_tools() {
    // Reads the plugin's real manifest, so a renamed tool, task or adapter there shows up in these
    // tests.
    const auto text = testing::read_file_contents(BRACKWEN_KEIL_PLUGIN_MANIFEST);
    auto manifest = core::manifest::read_extension_manifest(text);
    EXPECT_TRUE(manifest) << manifest.message();
    std::vector<PluginAgentToolRef> tools;
    // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value,
    // so the failed case returns an empty list before the manifest is dereferenced.
    if (!manifest) return tools;
    EXPECT_EQ(manifest->contributes.build_adapters.at(0).type,
              core::manifest::BuildAdapterType::keil_uvprojx);
    for (const auto& contribution : manifest->contributes.agent_tools) {
        protocol::PluginAgentTool tool;
        // The id is appended to a fixed prefix: `build` becomes
        // `plugin_brackwen_keil_build_build`, the name the scripted turns call. Both have to
        // change together.
        tool.tool_name = "plugin_brackwen_keil_build_" + contribution.id;
        tool.plugin_id = manifest->id;
        tool.plugin_name = manifest->name;
        tool.tool_id = contribution.id;
        tool.title = contribution.title;
        tool.description = contribution.description;
        tool.task_id = contribution.task;
        // Joins the tool to its task by id; when no task matches, `tool.task` keeps its default
        // value.
        for (const auto& task : manifest->contributes.tasks)
            if (task.id == contribution.task) tool.task = task;
        // A contribution without a schema gets JSON null.
        tool.input_schema = contribution.input_schema.value_or(nullptr);
        // Relies on the manifest declaring a process permission.
        tool.allowed_programs = manifest->permissions.process->execute;
        tools.push_back(std::move(tool));
    }
    return tools;
}

class KeilTurnTest : public ::testing::Test {
  protected:
    // Installs two replacements that the turn code picks up by itself, the tool list and the build
    // runner, and keeps the previous ones for the destructor. The workspace is written here too,
    // so a test only adds its UV4 script and its mock answers.
    KeilTurnTest() {
        env_.set("BRACKWEN_HOME", home_.str()).set("no_proxy", "127.0.0.1").set("NO_PROXY", "127.0.0.1");
        // Resolved so that a linked temp folder does not make the paths compared later differ from
        // those the build reports.
        root_ = fs::canonical(dir_.path());
        testing::WorkspaceBuilder(root_)
            .file("ws/fw/app.uvprojx", testing::keil_project_xml(testing::keil_target_xml("App")))
            .dir("tmp")
            .dir("Keil/UV4");
        // The manifest is read once, when the lambda is created; later calls hand out copies of
        // that list.
        previous_tools_ = context::set_plugin_agent_tool_source(
            [tools = bundled_keil_tools()] { return Result<std::vector<PluginAgentToolRef>>(tools); });
        // The real build, reading UV4_PATH and TMPDIR from the test's own
        // table instead of the process environment.
        const std::string uv4 = uv4_.string();
        const std::string tmp = (root_ / "tmp").string();
        // The paths are captured as string copies, so the runner holds no reference to the
        // fixture.
        previous_runner_ = set_keil_build_runner(
            [uv4, tmp](const KeilBuildRequest& request, bool rebuild, const CancellationToken* cancel) {
                core::keil::KeilBuildOptions options;
                // Names other than these two come back unset, so a Keil setting on the developer's
                // machine cannot change which UV4 is run.
                options.env = [uv4, tmp](std::string_view name) -> std::optional<std::string> {
                    if (name == "UV4_PATH") return uv4;
                    if (name == "TMPDIR") return tmp;
                    return std::nullopt;
                };
                // Passing `cancel` on is what lets a cancelled turn reach the running UV4.
                return core::keil::run_keil_build(request, rebuild, cancel, options);
            });
    }
    // Puts the earlier tool source and runner back, so later tests do not use paths of a deleted
    // folder. The body runs before the members are destroyed, while the temp folders still exist.
    ~KeilTurnTest() override {
        context::set_plugin_agent_tool_source(std::move(previous_tools_));
        set_keil_build_runner(std::move(previous_runner_));
    }

    // Has to be called before the turn starts; the owner permissions include execute, which the
    // build needs to launch the script.
    void uv4_script(const std::string& body) {
        testing::write_file_contents(uv4_, "#!/bin/sh\n" + body);
        fs::permissions(uv4_, fs::perms::owner_all);
    }

    turn::TurnPlan request() const {
        auto r = mock::local_turn_request(mock_.base_url(), (root_ / "ws").string(),
                                          "Build the App Target of fw/app.uvprojx");
        r.stream_id = "stream-keil";
        r.session_id = "session-keil";
        return r;
    }

    testing::TempDir home_{"keil-turn-home"};
    testing::TempDir dir_{"keil-turn"};
    testing::EnvGuard env_;
    fs::path root_;
    // Resolves the temp folder again instead of using `root_`, which is still empty when members
    // are initialised and is filled only in the constructor body.
    fs::path uv4_ = fs::canonical(dir_.path()) / "Keil/UV4/UV4.exe";
    mock::MockProvider mock_;
    context::PluginAgentToolSource previous_tools_;
    KeilBuildRunner previous_runner_;
};

TEST_F(KeilTurnTest, TheModelBuildsATarget) {
    uv4_script("echo \"Build target '$5'\"; printf '0 Error(s), 0 Warning(s).\\n' > \"$7\"; exit 0\n");
    // The answers are queued in the order the turn asks for them: first the workspace probe, then
    // the build call, and last the closing text.
    mock_.enqueue(mock::Route::Any, mock::tool_call_turn("call_probe", "read_file", {{"path", "AGENTS.md"}}));
    mock_.enqueue(mock::Route::Any,
                  mock::tool_call_turn("call_build", "plugin_brackwen_keil_build_build",
                                       {{"projectFile", "fw/app.uvprojx"}, {"target", "App"}}));
    mock::Action answer;
    answer.times = 0;  // whatever the loop asks after the build
    mock::TurnScript words;
    words.text = {"Built App."};
    answer.what = words;
    mock_.enqueue(std::move(answer));
    EventHandle handle;
    auto reply = turn::run_chat_turn(&handle, request(), CancellationToken());
    ASSERT_TRUE(reply.ok()) << reply.message();
    std::vector<json> results;
    // Drops the probe's `read_file` result, leaving the build's.
    for (const auto& e : handle.tool_results())
        if (e["toolName"] != "read_file") results.push_back(e);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["toolOk"], true) << results[0].dump();
    EXPECT_EQ(results[0]["text"], "Plugin Agent tool result: Keil build succeeded with exit code 0");
    const json& result = results[0]["toolResult"]["modelResult"]["result"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items())
        keys.push_back(key);
    // Checks presence only, so further keys are allowed. It comes before the order checks because
    // a missing key would give `npos`, which is larger than a real position and could pass as
    // coming later.
    for (const char* key : {"args", "cwd", "exitCode", "program", "stderr", "stdout", "success"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
    const std::string dumped = result.dump();
    EXPECT_LT(dumped.find("\"args\""), dumped.find("\"cwd\""));
    EXPECT_LT(dumped.find("\"cwd\""), dumped.find("\"exitCode\""));
    EXPECT_LT(dumped.find("\"exitCode\""), dumped.find("\"program\""));
    EXPECT_LT(dumped.find("\"program\""), dumped.find("\"stderr\""));
    EXPECT_LT(dumped.find("\"stderr\""), dumped.find("\"stdout\""));
    EXPECT_LT(dumped.find("\"stdout\""), dumped.find("\"success\""));
    // The echoed line shows that the Target name reached UV4; the second line comes from the log
    // file, without its final newline.
    EXPECT_EQ(result["stdout"], "Build target 'App'\n0 Error(s), 0 Warning(s).");
    EXPECT_EQ(result["program"], uv4_.string());
    // The build also has to clean up its folder after a success.
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

TEST_F(KeilTurnTest, CancellingTheTurnStopsUV4) {
    const fs::path pids = root_ / "pids";
    // Both pids go to a side file that is then renamed, so the canceller cannot see the file
    // before it is complete. The background child is there to show that more than the direct
    // process gets stopped.
    uv4_script("sleep 300 &\necho $$ $! > '" + pids.string() + ".part'; mv '" + pids.string() + ".part' '" +
               pids.string() + "'\nsleep 300\n");
    mock_.enqueue(mock::Route::Any, mock::tool_call_turn("call_probe", "read_file", {{"path", "AGENTS.md"}}));
    mock_.enqueue(mock::Route::Any,
                  mock::tool_call_turn("call_build", "plugin_brackwen_keil_build_build",
                                       {{"projectFile", "fw/app.uvprojx"}, {"target", "App"}}));
    CancellationToken token;
    // `run_chat_turn` blocks this thread, so the cancel comes from another one. The token is not
    // cancelled yet during the loop, so its wait serves as a 10 ms pause. The script has to create
    // the pid file for the loop to end.
    std::thread canceller([&] {
        while (!fs::exists(pids))
            token.wait_for(std::chrono::milliseconds(10));
        token.cancel();
    });
    EventHandle handle;
    auto reply = turn::run_chat_turn(&handle, request(), token);
    // Joined before the checks, as the thread uses `token` and `pids` by reference.
    canceller.join();
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(reply.message(), "AI generation cancelled");
    std::string leader, background;
    std::ifstream(pids) >> leader >> background;
    // There is no polling here: both processes must be gone or zombies by the time the turn
    // returns. A missing stat file leaves `line` empty. Otherwise the letter two places after the
    // last ')' is the state.
    for (const auto& pid : {leader, background}) {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        if (stat) std::getline(stat, line);
        EXPECT_TRUE(line.empty() || line[line.rfind(')') + 2] == 'Z') << pid << " " << line;
    }
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

}  // namespace
}  // namespace brackwen::tools
