// What the workspace tool loop adds to every model turn, against what one
// model turn costs at the least: rendering a long run's trajectory into
// messages plus the post-batch fingerprints of one batch, beside one request
// to the loopback mock provider.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "agent/loop/batch_checks.h"
#include "agent/loop/tool_batch.h"
#include "agent/loop/trajectory.h"
#include "agent/provider/exchange.h"
#include "agent/provider/request_bodies.h"
#include "mock_provider/mock_provider.h"
#include "platform/allocator.h"

namespace {

using brackwen::loop::Json;
namespace loop = brackwen::loop;
namespace tools = brackwen::tools;
namespace protocol = brackwen::protocol;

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

protocol::WorkspaceToolCall read_call(int n) {
    return protocol::WorkspaceToolCall{"call_" + std::to_string(n), "read_file",
                                       Json{{"path", "src/file" + std::to_string(n) + ".cpp"}}};
}

loop::LoopState long_run(int batches) {
    loop::LoopState state;
    for (int i = 0; i < batches; ++i) {
        (void)loop::execute_native_tool_calls(
            state, {read_call(i)}, loop::RuntimeRequestSource::ProviderNativeToolCall, std::nullopt);
        (void)loop::check_tool_failure_repetition(state, {read_result(i)}, false);
    }
    return state;
}

void BM_RenderTrajectory500(benchmark::State& bench) {
    const auto state = long_run(500);
    for (auto _ : bench) {
        auto messages = loop::append_runtime_result_messages(state.recovery_text, state.trajectory);
        benchmark::DoNotOptimize(messages);
    }
}
BENCHMARK(BM_RenderTrajectory500)->Unit(benchmark::kMicrosecond);

// The rendering the loop does before the model request that follows the
// 500th batch: the history it sends already holds the messages of the 499
// earlier batches, each rendered once when its results came, so only the
// newest batch is rendered.
void BM_RenderTrajectory500InLoop(benchmark::State& bench) {
    const auto state = long_run(500);
    const std::vector<loop::RuntimeTrajectoryEntry> earlier(state.trajectory.begin(),
                                                            state.trajectory.end() - 1);
    std::vector<brackwen::protocol::AiConversationHistoryMessage> history(1);
    loop::TrajectoryRenderCache cache;
    loop::render_runtime_result_messages(state.recovery_text, earlier, history, 1, cache);
    const auto after_earlier = cache;
    const std::size_t kept = history.size();
    for (auto _ : bench) {
        loop::render_runtime_result_messages(state.recovery_text, state.trajectory, history, 1, cache);
        benchmark::DoNotOptimize(history.data());
        history.resize(kept);
        cache = after_earlier;
    }
    if (history.size() != kept) bench.SkipWithError("unexpected history");
}
BENCHMARK(BM_RenderTrajectory500InLoop)->Unit(benchmark::kMicrosecond);

void BM_PostBatchFingerprints(benchmark::State& bench) {
    const std::vector<protocol::WorkspaceToolCall> calls = {read_call(1), read_call(2), read_call(3)};
    const std::vector<tools::WorkspaceToolCallResult> results = {read_result(1), read_result(2),
                                                                 read_result(3)};
    for (auto _ : bench) {
        loop::LoopState state;
        (void)loop::execute_native_tool_calls(
            state, calls, loop::RuntimeRequestSource::ProviderNativeToolCall, std::nullopt);
        auto stop = loop::check_tool_failure_repetition(state, results, false);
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
// The chat body of the model request the loop sends once the trajectory
// holds 500 batches: the user turn plus every rendered result.
std::string chat_body(std::span<const brackwen::protocol::AiConversationHistoryMessage> history) {
    brackwen::provider::ModelTurnRequest turn;
    turn.prompt_text = "Please fix the typo in README.md";
    turn.system_prompt = "You are a coding agent.";
    turn.english = true;
    turn.history = history;
    return brackwen::provider::build_chat_completions_request_body("mock-model", "", turn, {.tools_declared = true})
        .dump();
}

std::vector<brackwen::protocol::AiConversationHistoryMessage> history_at_500() {
    const auto state = long_run(500);
    return loop::append_runtime_result_messages(state.recovery_text, state.trajectory);
}

void BM_BuildChatBody500(benchmark::State& bench) {
    const auto history = history_at_500();
    for (auto _ : bench) {
        auto body = chat_body(history);
        benchmark::DoNotOptimize(body);
    }
}
BENCHMARK(BM_BuildChatBody500)->Unit(benchmark::kMicrosecond);

void mock_round_trip(benchmark::State& bench, const std::string& body) {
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

void BM_MockRoundTrip(benchmark::State& bench) {
    mock_round_trip(
        bench,
        R"({"model":"mock-model","stream":true,"messages":[{"role":"user","content":"Please fix the typo in README.md"}]})");
}
BENCHMARK(BM_MockRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_MockRoundTrip500(benchmark::State& bench) {
    const std::string body = chat_body(history_at_500());
    bench.counters["body_bytes"] = static_cast<double>(body.size());
    mock_round_trip(bench, body);
}
BENCHMARK(BM_MockRoundTrip500)->Unit(benchmark::kMicrosecond);

}  // namespace

// With the allocator set up as both programs set it up.
int main(int argc, char** argv) {
    brackwen::platform::keep_freed_memory_for_reuse();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
