// Whole delegating turns in-process against the loopback mock provider.
// BM_Delegation: a turn that delegates 1 or 4 tasks of two requests each,
// with every reply held back by the given latency; with parallel workers four
// tasks should cost about what one does. BM_Cancel: the time from the cancel
// to the turn's rejection with 4 stalled workers, or 0 for a stalled main
// turn without delegation.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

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

turn::ChatTurnRequest request(const mock::MockProvider& provider) {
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

void BM_Delegation(benchmark::State& state) {
    const int tasks = static_cast<int>(state.range(0));
    const std::chrono::milliseconds latency(state.range(1));
    mock::MockProvider provider;
    NullHandle handle;
    for (auto _ : state) {
        provider.reset();
        script_delegation(provider, tasks, latency);
        auto reply = turn::run_chat_turn(&handle, request(provider), CancellationToken());
        if (!reply) state.SkipWithError(reply.message().c_str());
    }
}
BENCHMARK(BM_Delegation)
    ->ArgsProduct({{1, 4}, {0, 200}})
    ->ArgNames({"tasks", "latency_ms"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Cancel(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    mock::MockProvider provider;
    NullHandle handle;
    for (auto _ : state) {
        provider.reset();
        mock::RawAction stall;
        stall.stall_before_head = true;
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
        if (reply) state.SkipWithError("the turn was not cancelled");
        state.SetIterationTime(std::chrono::duration<double>(rejected - cancelled).count());
    }
}
BENCHMARK(BM_Cancel)
    ->Arg(0)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("workers")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
