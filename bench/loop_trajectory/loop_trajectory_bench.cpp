// What the workspace tool loop adds to every model turn, against what one
// model turn costs at the least: rendering a long run's trajectory into
// messages plus the post-batch fingerprints of one batch, beside one request
// to the loopback mock provider.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "agent/provider/exchange.h"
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
    for (int line = 0; line < 40; ++line)
        content += "    int value_" + std::to_string(line) + " = compute(" + std::to_string(n) + ");\n";
    r.result = Json{{"path", "src/file" + std::to_string(n) + ".cpp"},
                    {"content", content},
                    {"truncated", false},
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
        (void)runtime::execute_native_tool_calls(
            state, {read_call(i)}, runtime::RuntimeRequestSource::ProviderNativeToolCall, std::nullopt);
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

// The rendering the loop does before each model request: the run's cache
// already holds the 499 earlier entries, so only the newest is rendered and
// the rest are copied.
void BM_RenderTrajectory500Cached(benchmark::State& bench) {
    const auto state = long_run(500);
    const std::vector<runtime::RuntimeTrajectoryEntry> earlier(state.trajectory.begin(),
                                                               state.trajectory.end() - 1);
    runtime::TrajectoryRenderCache cache;
    (void)runtime::append_runtime_result_messages(state.recovery_text, earlier, cache);
    const std::uint64_t tool_ordinal = cache.tool_ordinal;
    const std::uint64_t subagent_ordinal = cache.subagent_ordinal;
    for (auto _ : bench) {
        auto messages = runtime::append_runtime_result_messages(state.recovery_text, state.trajectory, cache);
        benchmark::DoNotOptimize(messages);
        cache.entries.pop_back();
        cache.tool_ordinal = tool_ordinal;
        cache.subagent_ordinal = subagent_ordinal;
    }
}
BENCHMARK(BM_RenderTrajectory500Cached)->Unit(benchmark::kMicrosecond);

void BM_PostBatchFingerprints(benchmark::State& bench) {
    const std::vector<tools::WorkspaceToolCall> calls = {read_call(1), read_call(2), read_call(3)};
    const std::vector<tools::WorkspaceToolCallResult> results = {read_result(1), read_result(2),
                                                                 read_result(3)};
    for (auto _ : bench) {
        runtime::LoopState state;
        (void)runtime::execute_native_tool_calls(
            state, calls, runtime::RuntimeRequestSource::ProviderNativeToolCall, std::nullopt);
        auto stop = runtime::check_tool_failure_repetition(state, results, false);
        benchmark::DoNotOptimize(stop);
    }
}
BENCHMARK(BM_PostBatchFingerprints)->Unit(benchmark::kMicrosecond);

// The sink a model turn gives the exchange, reduced to keeping the text.
struct KeepTextSink final : brackwen::provider::StreamSink {
    std::string text;
    brackwen::provider::SinkAnswer accept(const std::string& piece,
                                          brackwen::provider::StreamDeltaKind kind) override {
        if (kind != brackwen::provider::StreamDeltaKind::Text) return {};
        text += piece;
        return {piece, false};
    }
};

// One model request as the loop makes it at the least: a streaming POST
// through the provider exchange (libcurl, event framing, the dialect
// decoder, the sink) to the mock on 127.0.0.1, answered with a short reply.
void BM_MockRoundTrip(benchmark::State& bench) {
    namespace mock = brackwen::testing::mock;
    namespace provider = brackwen::provider;
    const auto home =
        std::filesystem::temp_directory_path() / ("brackwen-loop-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("BRACKWEN_HOME", home.c_str(), 1);
    setenv("no_proxy", "127.0.0.1", 1);
    mock::MockProvider server;
    mock::TurnScript reply;
    reply.text = {"Done: ", "modified README.md"};
    mock::Action action;
    action.route = mock::Route::Chat;
    action.times = 0;  // every request
    action.what = reply;
    server.enqueue(action);
    const std::string url = server.base_url() + "/chat/completions";
    const std::string body =
        R"({"model":"mock-model","stream":true,"messages":[{"role":"user","content":"Please fix the typo in README.md"}]})";
    provider::ProviderExchangeOptions options;
    options.max_retries = 0;
    for (auto _ : bench) {
        KeepTextSink sink;
        provider::ProviderExchangeRequest request;
        request.body = body;
        request.model = "mock-model";
        request.url = url;
        request.api_key = "sk-bench";
        request.session_id = "bench";
        request.api_kind = provider::ProviderApiKind::OpenAiChat;
        request.sink = &sink;
        auto response = provider::send_provider_request(request, options);
        if (!response || response->status != 200 || sink.text != "Done: modified README.md") {
            bench.SkipWithError(response ? "unexpected mock answer" : response.message().c_str());
            break;
        }
    }
    server.stop();
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_MockRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
