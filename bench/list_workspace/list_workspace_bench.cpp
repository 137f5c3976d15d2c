// list_workspace on /usr (recursive, 500 entries) and read_file of a large
// mixed-script UTF-8 file, through the same executor the agent uses. The
// script beside this file runs `find /usr` and `wc -m` in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "agent/tools/path_policy.h"
#include "agent/tools/reading_tools.h"

namespace {

using brackwen::tools::FileAccessMode;
using brackwen::tools::PathPolicy;
using brackwen::tools::ToolRun;
using brackwen::tools::ToolSuccess;
using brackwen::tools::WorkspaceToolContext;
using nlohmann::json;

// Times two workspace tools through one shared runner. Each benchmark supplies a root folder, a
// tool function and its JSON arguments; run_tool builds the context, path policy and run before
// the timed loop, so the iterations measure the tool call and the check of its outcome. A tool
// failure ends the benchmark with the tool's own error text.
void run_tool(benchmark::State& state, const std::filesystem::path& root,
              brackwen::tools::WorkspaceToolOutcome (*tool)(const ToolRun&, const json&),
              const json& arguments) {
    WorkspaceToolContext context;
    context.workspace_root = std::filesystem::canonical(root);
    context.file_access_mode = FileAccessMode::externalFullAccess;
    const PathPolicy policy(context, {});
    const ToolRun run{context, policy, nullptr, nullptr};
    for (auto _ : state) {
        auto outcome = tool(run, arguments);
        if (!std::holds_alternative<ToolSuccess>(outcome)) {
            // SkipWithError does not leave the loop by itself, hence the return.
            state.SkipWithError(std::get<brackwen::tools::ToolFailure>(outcome).error.c_str());
            return;
        }
        benchmark::DoNotOptimize(outcome);
    }
}

void BM_ListWorkspaceUsr(benchmark::State& state) {
    run_tool(state, "/usr", brackwen::tools::list_workspace, {{"recursive", true}, {"maxEntries", 500}});
}
BENCHMARK(BM_ListWorkspaceUsr)->Unit(benchmark::kMillisecond);

void BM_ReadFileLargeUtf8(benchmark::State& state) {
    const char* file = std::getenv("BRACKWEN_BENCH_TEXT");
    if (file == nullptr) {
        state.SkipWithError("BRACKWEN_BENCH_TEXT names no file");
        return;
    }
    // Resolving links first makes the root the real file's folder: a link /tmp/t.txt to
    // /data/big.txt gives root /data and path big.txt. A missing file throws here.
    const std::filesystem::path path = std::filesystem::canonical(file);
    run_tool(state, path.parent_path(), brackwen::tools::read_file, {{"path", path.filename().string()}});
}
BENCHMARK(BM_ReadFileLargeUtf8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
