// Wall time from spawn to exit and peak RSS (wait4's ru_maxrss) of
// brackwen-agent-cli: one full turn of three tool calls and a final text
// against the in-process mock provider with zero latency, and `--help` as the
// start-up floor, the two run in alternation. The workspace is copied fresh
// outside the timed region; the user directory is warmed by one earlier run,
// whose cost is reported apart.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mock_provider/mock_provider.h"

namespace {

namespace fs = std::filesystem;
namespace mock = brackwen::testing::mock;

extern "C" char** environ;

struct RunResult {
    double seconds = 0;
    long max_rss_kib = 0;
    int status = -1;
};

// Starts the program with its outputs sent to /dev/null and waits for it.
RunResult run_program(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> argv_s = {BRACKWEN_CLI_PROGRAM};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = env;
    std::vector<char*> envp;
    for (auto& e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    RunResult r;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) return r;
    posix_spawn_file_actions_destroy(&actions);
    rusage usage{};
    int status = 0;
    while (::wait4(pid, &status, 0, &usage) < 0) {
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.max_rss_kib = usage.ru_maxrss;
    r.status = status;
    return r;
}

struct Fixture {
    fs::path root = fs::temp_directory_path() / ("brackwen-cli-bench-" + std::to_string(::getpid()));
    fs::path home = root / "home";
    mock::MockProvider provider;
    std::vector<std::string> env;
    int workspace_count = 0;

    Fixture() {
        fs::create_directories(home / "config");
        std::ofstream(home / "config" / "providers.json")
            << R"({"mode":"user_key","baseUrl":")" << provider.base_url()
            << R"(","apiKey":"sk-bench","model":"mock-model","providers":[{"id":"p","type":"openai-chat"}]})";
        env = {"BRACKWEN_HOME=" + home.string(), "HOME=" + home.string(), "no_proxy=127.0.0.1",
               "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    }
    ~Fixture() {
        provider.stop();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path fresh_workspace() {
        const fs::path ws = root / ("ws" + std::to_string(workspace_count++));
        fs::create_directories(ws);
        std::ofstream(ws / "README.md") << "# Project\n\nWe recieve mail every day.\n";
        return ws;
    }

    void script_turn() {
        provider.reset();
        const auto call = [](const char* id, const char* name, const char* args) {
            mock::TurnScript t;
            t.tool_calls.push_back({id, name, args, 1});
            return t;
        };
        // Without a recorded verdict the action request is preceded by the
        // tool transport probe, which asks for one read of AGENTS.md.
        if (!fs::exists(home / "capabilities" / "tool-transports.json"))
            provider.enqueue(mock::Route::Any, call("call_probe", "read_file", R"({"path":"AGENTS.md"})"));
        provider.enqueue(mock::Route::Any, call("call_1", "read_file", R"({"path":"README.md"})"));
        provider.enqueue(mock::Route::Any,
                         call("call_2", "replace_text",
                              R"({"path":"README.md","oldText":"recieve","newText":"receive"})"));
        provider.enqueue(mock::Route::Any, call("call_3", "read_file", R"({"path":"README.md"})"));
        mock::TurnScript done;
        done.text = {"Fixed the typo."};
        provider.enqueue(mock::Route::Any, done);
    }

    RunResult turn() {
        const fs::path ws = fresh_workspace();
        script_turn();
        return run_program(
            {"--locale", "en", "--workspace", ws.string(), "--message", "Fix the typo in README.md"}, env);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void report(benchmark::State& state, double total_seconds, long peak_kib, bool failed) {
    state.counters["peak_rss_mib"] = static_cast<double>(peak_kib) / 1024.0;
    if (failed) state.SkipWithError("the program did not exit with status 0");
    (void)total_seconds;
}

void BM_ColdFirstRun(benchmark::State& state) {
    for (auto _ : state) {
        // A user directory holding only the settings file.
        state.PauseTiming();
        auto& f = fixture();
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(f.home, ec))
            if (entry.path().filename() != "config") fs::remove_all(entry.path(), ec);
        state.ResumeTiming();
        const auto r = f.turn();
        state.SetIterationTime(r.seconds);
        report(state, r.seconds, r.max_rss_kib, r.status != 0);
    }
}
BENCHMARK(BM_ColdFirstRun)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

double max_of(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// The floor is measured beside the turn: every turn is preceded by one
// `--help` run, so that both sides see the same load on a shared machine.
// BM_Help reports these samples in the same order.
struct FloorSample {
    double seconds = 0;
    long max_rss_kib = 0;
    bool failed = false;
};
std::vector<FloorSample>& floor_samples() {
    static std::vector<FloorSample> samples;
    return samples;
}

constexpr int kPairs = 50;

void BM_Turn(benchmark::State& state) {
    auto& f = fixture();
    static bool warmed = false;
    if (!warmed) {
        f.turn();  // warms the user directory
        warmed = true;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const auto help = run_program({"--help"}, f.env);
        floor_samples().push_back({help.seconds, help.max_rss_kib, help.status != 0});
        state.ResumeTiming();
        const auto r = f.turn();
        state.SetIterationTime(r.seconds);
        report(state, r.seconds, r.max_rss_kib, r.status != 0);
    }
}
BENCHMARK(BM_Turn)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kPairs)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("max", max_of)
    ->Unit(benchmark::kMillisecond);

void BM_Help(benchmark::State& state) {
    auto& f = fixture();
    static std::size_t next = 0;
    for (auto _ : state) {
        // Run on its own (a filter without BM_Turn), it measures afresh.
        FloorSample s;
        if (next < floor_samples().size()) {
            s = floor_samples()[next++];
        } else {
            const auto r = run_program({"--help"}, f.env);
            s = {r.seconds, r.max_rss_kib, r.status != 0};
        }
        state.SetIterationTime(s.seconds);
        report(state, s.seconds, s.max_rss_kib, s.failed);
    }
}
BENCHMARK(BM_Help)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kPairs)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("max", max_of)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
