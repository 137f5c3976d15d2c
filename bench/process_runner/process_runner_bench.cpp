// The tool process runner against a bare fork/exec/wait, the latency from a
// cancellation to the runner's return, a run whose grandchild escapes into a
// session of its own, and the change picture of a generated repository. The
// script beside this file runs `git ls-files -z | xargs -0 cat` in the same
// run for the picture's comparison.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "agent/tools/git_command.h"
#include "agent/tools/process_runner.h"
#include "base/cancel.h"

namespace {

using brackwen::CancellationToken;
using Clock = std::chrono::steady_clock;
namespace tools = brackwen::tools;

extern "C" char** environ;

void BM_BareForkExecWait(benchmark::State& state) {
    char arg0[] = "true";
    char* argv[] = {arg0, nullptr};
    for (auto _ : state) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execve("/bin/true", argv, environ);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_BareForkExecWait)->Unit(benchmark::kMicrosecond);

void BM_SpawnToolProcessTrue(benchmark::State& state) {
    for (auto _ : state) {
        auto result = tools::spawn_tool_process("true", {}, "/", {}, 30, nullptr);
        if (!result.ok() || !result->success) {
            state.SkipWithError("true failed");
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_SpawnToolProcessTrue)->Unit(benchmark::kMicrosecond);

// Time from setting the token to the runner's return.
void BM_CancelToReturn(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        CancellationToken token;
        Clock::time_point cancelled_at;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            cancelled_at = Clock::now();
            token.cancel();
        });
        auto result = tools::spawn_tool_process("sleep", {"30"}, "/", {}, 60, &token);
        const auto returned = Clock::now();
        canceller.join();
        if (!result.ok() || !result->cancelled) {
            state.SkipWithError("the run was not cancelled");
            return;
        }
        const double seconds = std::chrono::duration<double>(returned - cancelled_at).count();
        samples.push_back(seconds * 1000);
        state.SetIterationTime(seconds);
    }
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
}
BENCHMARK(BM_CancelToReturn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// A grandchild in a session of its own holds the pipes: the run returns
// after the grace period. The whole run is timed; the daemon is ended here.
void BM_EscapedDaemonReturn(benchmark::State& state) {
    for (auto _ : state) {
        auto result =
            tools::spawn_tool_process("sh", {"-c", "setsid sleep 30 & echo $!"}, "/", {}, 30, nullptr);
        state.PauseTiming();
        if (result.ok()) ::kill(std::atoi(result->stdout_text.c_str()), SIGKILL);
        state.ResumeTiming();
        if (!result.ok()) {
            state.SkipWithError(result.message().c_str());
            return;
        }
    }
}
BENCHMARK(BM_EscapedDaemonReturn)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PictureOfRepository(benchmark::State& state) {
    const char* repo = std::getenv("BRACKWEN_BENCH_REPO");
    if (repo == nullptr) {
        state.SkipWithError("BRACKWEN_BENCH_REPO names no repository");
        return;
    }
    for (auto _ : state) {
        auto picture = tools::capture_workspace_file_states(repo);
        if (!picture.ok()) {
            state.SkipWithError(picture.message().c_str());
            return;
        }
        benchmark::DoNotOptimize(picture);
    }
}
BENCHMARK(BM_PictureOfRepository)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
