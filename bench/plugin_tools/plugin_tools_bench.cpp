// A plugin Agent tool call of a `cmake -E true` task against run_command of
// the same program: what the schema check, the placeholder expansion and the
// execute-list check add to a command run. bench/plugin_tools/run.sh prints
// the ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "agent/tools/path_policy.h"
#include "agent/tools/plugin_agent_tools.h"
#include "agent/tools/run_command.h"
#include "base/cancel.h"

namespace {

namespace fs = std::filesystem;
using namespace brackwen::tools;
using nlohmann::json;

// The fixture shared by both benchmarks. The process id in the directory name keeps concurrent
// runs apart.
struct Workspace {
    Workspace() {
        root = fs::temp_directory_path() / ("brackwen-plugin-bench-" + std::to_string(::getpid()));
        fs::create_directories(root);
        // `canonical` fails on a path that doesn't exist, so the directory is created first.
        context.workspace_root = fs::canonical(root);
        context.agent_mode = true;
        context.file_access_mode = FileAccessMode::workspaceLimited;
        protocol_tool.tool_name = "plugin_bench_true";
        protocol_tool.plugin_id = "bench.tools";
        protocol_tool.plugin_name = "Bench";
        protocol_tool.tool_id = "true";
        protocol_tool.title = "True";
        protocol_tool.task.id = "true";
        protocol_tool.task.command.program = "cmake";
        // The call passes an empty object, so the placeholder depends on the schema's default,
        // `x`. That matches the literal `x` given to run_command, and both sides start the same
        // command line.
        protocol_tool.task.command.args = {"-E", "true", "${input.flag}"};
        protocol_tool.allowed_programs = {"cmake"};
        protocol_tool.input_schema = {{"type", "object"},
                                      {"properties", {{"flag", {{"type", "string"}, {"default", "x"}}}}},
                                      {"additionalProperties", false}};
        // Stores a copy, so the tool has to be filled in completely before this line.
        context.plugin_agent_tools = {protocol_tool};
    }
    ~Workspace() {
        // The error-code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    WorkspaceToolContext context;
    brackwen::protocol::PluginAgentTool protocol_tool;
    brackwen::CancellationToken token;
};

// Built on first use; both benchmarks call it before their loops, so the setup isn't timed.
Workspace& workspace() {
    static Workspace w;
    return w;
}

void BM_RunCommandTrue(benchmark::State& state) {
    auto& w = workspace();
    // The policy and the run are built once outside the loop, here and in the plugin benchmark, so
    // only the tool calls are compared.
    const PathPolicy policy(w.context, UserDirectoryFacts{});
    const ToolRun run{w.context, policy, nullptr, &w.token};
    const json arguments = {{"command", "cmake"}, {"args", {"-E", "true", "x"}}, {"cwd", "."}};
    for (auto _ : state) {
        auto outcome = run_command_tool(run, arguments, {});
        if (!std::holds_alternative<ToolSuccess>(outcome)) state.SkipWithError("run_command failed");
    }
}

void BM_PluginToolTrue(benchmark::State& state) {
    auto& w = workspace();
    const PathPolicy policy(w.context, UserDirectoryFacts{});
    const ToolRun run{w.context, policy, nullptr, &w.token};
    for (auto _ : state) {
        auto outcome = run_plugin_agent_tool(run, "plugin_bench_true", json::object());
        if (!std::holds_alternative<ToolSuccess>(outcome)) state.SkipWithError("plugin tool failed");
    }
}

// The work happens in a child process, whose time this process's CPU clock would miss, so both are
// measured by wall time.
BENCHMARK(BM_RunCommandTrue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PluginToolTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
