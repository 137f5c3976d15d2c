// Whole delegating turns in-process against the loopback mock provider.
// BM_Delegation: a turn that delegates 1 and one that delegates 4 tasks of
// two requests each, with every reply held back by the given latency; with
// parallel workers four tasks should cost about what one does. BM_Cancel:
// the time from the cancel to the turn's rejection with 4 stalled workers,
// against 1 and against a stalled main turn without delegation, taken in
// turn.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "agent/turn/turn_driver.h"
#include "base/app_handle.h"
#include "base/cancel.h"
#include "mock_provider/local_turn.h"
#include "mock_provider/mock_provider.h"

namespace {

using namespace brackwen;
namespace mock = testing::mock;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

class NullHandle final : public AppHandle {
  public:
    void emit(std::string_view, std::string) override {}
    void emit_to(std::string_view, std::string_view, std::string) override {}
};

const std::filesystem::path& workspace() {
    static const std::filesystem::path root = [] {
        const auto base =
            std::filesystem::temp_directory_path() / ("brackwen-subagents-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(base / "home");
        std::filesystem::create_directories(base / "workspace");
        // The run's folders go with the process.
        static const std::filesystem::path remove_at_exit = base;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(remove_at_exit, ignored);
        });
        setenv("BRACKWEN_HOME", (base / "home").c_str(), 1);
        setenv("no_proxy", "127.0.0.1", 1);
        unsetenv("http_proxy");
        unsetenv("HTTP_PROXY");
        std::FILE* f = std::fopen((base / "workspace" / "notes.md").c_str(), "w");
        if (f) {
            std::fputs("Three notes.\n", f);
            std::fclose(f);
        }
        return std::filesystem::canonical(base / "workspace");
    }();
    return root;
}

turn::TurnPlan request(const mock::MockProvider& provider) {
    auto r = mock::local_turn_request(provider.base_url(), workspace().string(), "What do the notes say?");
    r.session_id = "bench";
    r.message_id = "m";
    return r;
}

mock::TurnScript reply(std::chrono::milliseconds latency) {
    mock::TurnScript turn;
    turn.piece_delay = latency;
    return turn;
}

void enqueue(mock::MockProvider& provider, std::optional<std::string> when, mock::TurnScript turn) {
    mock::Action action;
    action.when_body_contains = std::move(when);
    action.what = std::move(turn);
    provider.enqueue(std::move(action));
}

std::string task_prompt(int i) {
    return "Read slice " + std::to_string(i) + " of the notes";
}

// One delegation of `tasks` tasks; every worker reads once and answers.
void script_delegation(mock::MockProvider& provider, int tasks, std::chrono::milliseconds latency) {
    json list = json::array();
    for (int i = 0; i < tasks; ++i) {
        const std::string marker = "Delegated subagent task:\\n" + task_prompt(i);
        auto read = reply(latency);
        read.tool_calls = {{"call_r" + std::to_string(i), "read_file", R"({"path":"notes.md"})"}};
        read.finish = "tool_calls";
        enqueue(provider, marker, read);
        auto answer = reply(latency);
        answer.text = {"Slice " + std::to_string(i) + " read."};
        enqueue(provider, marker, answer);
        list.push_back({{"id", "t" + std::to_string(i)}, {"prompt", task_prompt(i)}});
    }
    auto final_answer = reply(latency);
    final_answer.text = {"Summary."};
    enqueue(provider, "subagentResults", final_answer);
    auto delegation = reply(latency);
    delegation.tool_calls = {{"call_d", "delegate_subagents", json{{"tasks", list}}.dump()}};
    delegation.finish = "tool_calls";
    enqueue(provider, std::nullopt, delegation);
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// A delegating turn of one task and one of four, taken in turn within every
// iteration at the given reply latency. The counters are the medians in
// milliseconds and the ratio of four tasks to one; the iteration time is the
// four tasks' turn.
void BM_Delegation(benchmark::State& state) {
    const std::chrono::milliseconds latency(state.range(0));
    mock::MockProvider provider;
    NullHandle handle;
    constexpr int kSides[] = {1, 4};
    std::vector<double> samples[2];
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            provider.reset();
            script_delegation(provider, kSides[side], latency);
            const auto started = Clock::now();
            auto reply = turn::run_chat_turn(&handle, request(provider), CancellationToken());
            const auto ended = Clock::now();
            if (!reply) {
                state.SkipWithError(reply.message().c_str());
                return;
            }
            samples[side].push_back(std::chrono::duration<double, std::milli>(ended - started).count());
        }
        state.SetIterationTime(samples[1].back() / 1000.0);
    }
    state.counters["one_ms"] = median(samples[0]);
    state.counters["four_ms"] = median(samples[1]);
    state.counters["ratio4"] = median(samples[1]) / median(samples[0]);
}
// Without latency a turn is short and the machine's load sways it most:
// more iterations for a steadier median.
BENCHMARK(BM_Delegation)
    ->Arg(0)
    ->ArgName("latency_ms")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21);
BENCHMARK(BM_Delegation)
    ->Arg(200)
    ->ArgName("latency_ms")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// One cancelled turn: `workers` stalled subagents (0: the main turn's own
// request stalls); the time from the cancel to the turn's rejection.
double cancel_ms(AppHandle& handle, int workers) {
    // A provider of its own: no connection of an earlier cancelled turn is
    // left to it.
    mock::MockProvider provider;
    // The provider holds back its answer without watching the connection:
    // a remote provider's reaction to the closed connection happens on
    // another machine, whereas the in-process mock's connection thread would
    // wake, end and free its stack inside the measured time, once per
    // stalled request, which weighs on four workers four times and is no
    // part of the cancel. The mock's threads end when it is stopped, after
    // the measurement.
    mock::RawAction stall;
    stall.head_delay = std::chrono::minutes(10);
    std::size_t stalled_requests = 1;
    if (workers > 0) {
        json list = json::array();
        for (int i = 0; i < workers; ++i) {
            mock::Action action;
            action.when_body_contains = "Delegated subagent task:\\n" + task_prompt(i);
            action.what = stall;
            provider.enqueue(std::move(action));
            list.push_back({{"id", "t" + std::to_string(i)}, {"prompt", task_prompt(i)}});
        }
        auto delegation = reply(std::chrono::milliseconds(0));
        delegation.tool_calls = {{"call_d", "delegate_subagents", json{{"tasks", list}}.dump()}};
        delegation.finish = "tool_calls";
        enqueue(provider, std::nullopt, delegation);
        stalled_requests = 1 + static_cast<std::size_t>(workers);
    } else {
        provider.enqueue(mock::Route::Any, stall);
    }
    const CancellationToken cancel;
    Clock::time_point cancelled;
    std::jthread stopper([&] {
        provider.wait_for_requests(stalled_requests, std::chrono::minutes(1));
        cancelled = Clock::now();
        cancel.cancel();
    });
    auto reply = turn::run_chat_turn(&handle, request(provider), cancel);
    const auto rejected = Clock::now();
    stopper.join();
    if (reply) return -1;
    return std::chrono::duration<double, std::milli>(rejected - cancelled).count();
}

// The cancel of a stalled main turn, of one stalled worker and of four,
// taken in turn within every iteration so that the machine's load weighs on
// all three alike. The counters are the medians in milliseconds and the
// ratio of four workers to the main turn; the iteration time is the four
// workers' cancel.
void BM_Cancel(benchmark::State& state) {
    NullHandle handle;
    constexpr int kSides[] = {0, 1, 4};
    std::vector<double> samples[3];
    std::size_t round = 0;
    for (auto _ : state) {
        // Each round starts with another side, so that none always follows
        // the same one.
        for (std::size_t step = 0; step < 3; ++step) {
            const std::size_t side = (round + step) % 3;
            const double ms = cancel_ms(handle, kSides[side]);
            if (ms < 0) {
                state.SkipWithError("the turn was not cancelled");
                return;
            }
            samples[side].push_back(ms);
        }
        state.SetIterationTime(samples[2].back() / 1000.0);
        ++round;
    }
    const double main_turn = median(samples[0]);
    state.counters["main_ms"] = main_turn;
    state.counters["worker1_ms"] = median(samples[1]);
    state.counters["workers4_ms"] = median(samples[2]);
    state.counters["ratio4"] = median(samples[2]) / main_turn;
}
BENCHMARK(BM_Cancel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
