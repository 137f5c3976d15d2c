// The whole `ai_list_slash_commands` reply (listing and JSON) over the skill
// folders the script beside this file lays out; the script times `find` over
// the same four folders in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "agent/context/slash_commands.h"

namespace {

// $BRACKWEN_BENCH_SKILLS holds `workspace/` and the user directory `home/.brackwen`
// beside `home/.codex`, and `codex/`, which the script names as CODEX_HOME.
void BM_ListSlashCommands(benchmark::State& state) {
    const char* root = std::getenv("BRACKWEN_BENCH_SKILLS");
    if (!root || !*root) {
        state.SkipWithError("BRACKWEN_BENCH_SKILLS is not set");
        return;
    }
    const std::string workspace = std::string(root) + "/workspace";
    std::size_t commands = 0;
    for (auto _ : state) {
        const auto list = brackwen::context::ai_list_slash_commands(workspace, "en");
        std::string reply = brackwen::protocol::write_slash_command_list(list);
        commands = list.commands.size();
        benchmark::DoNotOptimize(reply);
    }
    state.counters["commands"] = static_cast<double>(commands);
}
BENCHMARK(BM_ListSlashCommands)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
