// What the workspace tool loop adds to every model turn, against what one
// model turn costs at the least: rendering a long run's trajectory into
// messages plus the post-batch fingerprints of one batch, beside one request
// to the loopback mock provider.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "agent/runtime/batch_checks.h"
#include "agent/runtime/tool_batch.h"
#include "agent/runtime/trajectory.h"
#include "mock_provider/mock_provider.h"

namespace {

using brackwen::runtime::Json;
namespace runtime = brackwen::runtime;
namespace tools = brackwen::tools;

tools::WorkspaceToolCallResult read_result(int n) {
    tools::WorkspaceToolCallResult r;
    r.id = "call_" + std::to_string(n);
    r.name = "read_file";
    r.ok = true;
    r.text = "Workspace tool result: read src/file" + std::to_string(n) + ".cpp";
    std::string content;
    for (int line = 0; line < 40; ++line) content += "    int value_" + std::to_string(line) + " = compute(" + std::to_string(n) + ");\n";
    r.result = Json{{"path", "src/file" + std::to_string(n) + ".cpp"}, {"content", content}, {"truncated", false},
                    {"elapsedMs", n}};
    return r;
}

tools::WorkspaceToolCall read_call(int n) {
    return tools::WorkspaceToolCall{"call_" + std::to_string(n), "read_file",
                                    Json{{"path", "src/file" + std::to_string(n) + ".cpp"}}};
}

runtime::LoopState long_run(int batches) {
    runtime::LoopState state;
    for (int i = 0; i < batches; ++i) {
        (void)runtime::execute_native_tool_calls(state, {read_call(i)},
                                                 runtime::RuntimeRequestSource::ProviderNativeToolCall, std::nullopt);
        (void)runtime::check_tool_failure_repetition(state, {read_result(i)}, false);
    }
    return state;
}

void BM_RenderTrajectory500(benchmark::State& bench) {
    const auto state = long_run(500);
    for (auto _ : bench) {
        auto messages = runtime::append_runtime_result_messages(state.recovery_text, state.trajectory);
        benchmark::DoNotOptimize(messages);
    }
}
BENCHMARK(BM_RenderTrajectory500)->Unit(benchmark::kMicrosecond);

void BM_PostBatchFingerprints(benchmark::State& bench) {
    const std::vector<tools::WorkspaceToolCall> calls = {read_call(1), read_call(2), read_call(3)};
    const std::vector<tools::WorkspaceToolCallResult> results = {read_result(1), read_result(2), read_result(3)};
    for (auto _ : bench) {
        runtime::LoopState state;
        (void)runtime::execute_native_tool_calls(state, calls, runtime::RuntimeRequestSource::ProviderNativeToolCall,
                                                 std::nullopt);
        auto stop = runtime::check_tool_failure_repetition(state, results, false);
        benchmark::DoNotOptimize(stop);
    }
}
BENCHMARK(BM_PostBatchFingerprints)->Unit(benchmark::kMicrosecond);

void BM_MockRoundTrip(benchmark::State& bench) {
    brackwen::testing::mock::MockProvider mock;
    brackwen::testing::mock::TurnScript reply;
    reply.text = {"Done."};
    brackwen::testing::mock::Action action;
    action.times = 0;  // every request
    action.what = reply;
    mock.enqueue(action);
    httplib::Client client("127.0.0.1", mock.port());
    client.set_keep_alive(false);
    const std::string body = R"({"model":"m","messages":[{"role":"user","content":"hi"}]})";
    for (auto _ : bench) {
        auto answer = client.Post("/v1/chat/completions", body, "application/json");
        if (!answer || answer->status != 200) bench.SkipWithError("mock request failed");
    }
    mock.stop();
}
BENCHMARK(BM_MockRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
