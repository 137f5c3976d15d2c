// The visible-text pipeline over replies of growing size in 16-byte chunks
// (Google Benchmark), and with --cancel-latency N the time from the cancel
// command to the rejection of a turn whose stream has stalled.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agent/provider/inline_thinking.h"
#include "agent/loop/cancellation.h"
#include "agent/turn/send_task.h"
#include "mock_provider/mock_provider.h"
#include "test_codec.h"

namespace {

using namespace brackwen;

// Prose with inline reasoning, CJK text and line breaks, repeated to `size`.
std::string make_reply(std::size_t size) {
    // One copy is 192 bytes, twelve chunks of 16, so chunk borders fall at the same places in each
    // copy. Both tags lie whole within a chunk, while the border at byte 128 splits the fourth CJK
    // character, so the pipeline also meets incomplete UTF-8.
    const std::string unit =
        "<think>Weighing the options for this part of the answer.</think>The function returns early when the "
        "buffer is empty, 缓冲区为空时函数提前返回, and otherwise walks every line once.\n";
    std::string reply;
    // The loop overshoots by less than one unit, so this reserve spares every reallocation.
    reply.reserve(size + unit.size());
    while (reply.size() < size)
        reply += unit;
    // Both registered sizes leave 64 bytes of the last copy, for example 65536 = 341 * 192 + 64,
    // which ends just after the closing think tag. Another size may cut a tag or a character in
    // two.
    reply.resize(size);
    return reply;
}

void BM_VisibleText(benchmark::State& state) {
    const std::string reply = make_reply(static_cast<std::size_t>(state.range(0)));
    constexpr std::size_t kChunk = 16;
    for (auto _ : state) {
        // A new emitter and new sinks for each iteration keep one reply's text and events out of
        // the next. The sinks hold a pointer to the emitter, so it is declared first and destroyed
        // last.
        events::AiStreamEmitter emitter;
        provider::StreamSinks sinks(&emitter, "s", "m", false);
        for (std::size_t pos = 0; pos < reply.size(); pos += kChunk)
            provider::split_inline_thinking(sinks, std::string_view(reply).substr(pos, kChunk),
                                              provider::kAnswerChunk);
        provider::finish_stream_sinks(sinks);
        benchmark::DoNotOptimize(sinks.text_chunks.size());
        benchmark::DoNotOptimize(emitter.events().size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(reply.size()));
}
// The sizes are 64 KiB and 1 MiB, a factor of 16; a cost that grows faster than the reply shows as
// a lower byte rate at the larger size.
BENCHMARK(BM_VisibleText)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Each run queues one stalling stream, starts a turn on another thread, cancels it from this one
// and times how long the turn takes to return. Any other outcome ends the benchmark with 1, so the
// percentiles cover cancelled turns alone.
int cancel_latency(int runs) {
    namespace mock = testing::mock;
    const auto home =
        std::filesystem::temp_directory_path() / ("brackwen-turn-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    // The environment is set before the first turn starts its thread, because setenv must not run
    // while another thread reads the environment.
    setenv("BRACKWEN_HOME", home.c_str(), 1);
    setenv("no_proxy", "127.0.0.1", 1);
    mock::MockProvider provider;
    provider::testing::TestCodec codec;
    provider::ProviderExchangeOptions options;
    options.dialect = &codec.codec();
    turn::TurnServices turn;
    turn.provider = &options;

    std::vector<double> latencies;
    for (int i = 0; i < runs; ++i) {
        mock::RawAction raw;
        raw.content_type = "text/event-stream";
        raw.framing = mock::Framing::Chunked;
        // One complete server-sent event: the blank line ends it, so the client can deliver this
        // piece before the stall.
        raw.pieces = {{"data: {\"choices\":[{\"delta\":{\"content\":\"Partial \"}}]}\n\n"}};
        raw.ending = mock::Ending::Stall;
        provider.enqueue(mock::Route::Chat, raw);
        protocol::AiChatRequest request;
        request.session_id = "bench-" + std::to_string(i);
        request.message = "hello";
        request.config.mode = "local";
        request.config.base_url = provider.base_url();
        request.config.model = "mock-model";
        // The task holds the request by reference. It is declared outside the task and lives until
        // the end of this pass, after get() has returned.
        auto result =
            std::async(std::launch::async, [&] { return turn::run_send_task(nullptr, request, turn); });
        // The provider is kept across runs, so the count to wait for is cumulative: the third run,
        // i = 2, waits for 3 requests.
        provider.wait_for_requests(static_cast<std::size_t>(i + 1), std::chrono::seconds(10));
        // Let the first piece arrive so that the stream is stalled mid-body.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The clock starts before the cancel call, so the time spent inside that call is part of
        // the latency.
        const auto start = std::chrono::steady_clock::now();
        if (!loop::ai_cancel_generation(request.session_id)) {
            std::fprintf(stderr, "run %d: no generation to cancel\n", i);
            return 1;
        }
        // Blocks until the turn has returned on its own thread; the end time is taken right after.
        auto reply = result.get();
        const auto end = std::chrono::steady_clock::now();
        if (reply || reply.message() != "AI generation cancelled") {
            std::fprintf(stderr, "run %d: unexpected result\n", i);
            return 1;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(latencies.begin(), latencies.end());
    // Takes the element at q * n, rounded down and held to the last index. With 100 runs p50 is
    // index 50 and p99 is index 99, which is also the maximum.
    const auto at = [&](double q) {
        return latencies[std::min(latencies.size() - 1,
                                  static_cast<std::size_t>(q * static_cast<double>(latencies.size())))];
    };
    std::printf("cancel to rejection over %d stalled streams: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", runs,
                at(0.50), at(0.99), latencies.back());
    std::filesystem::remove_all(home);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // --warm-heap: freed memory stays with the process, as in a desktop
    // process after its first turns, so that both sizes run on warm pages.
    if (argc >= 2 && std::strcmp(argv[1], "--warm-heap") == 0) {
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        // Drops the flag from the arguments: the program name is copied into the slot the flag
        // held, so "bench --warm-heap --cancel-latency 50" reads on as "bench --cancel-latency
        // 50". The flag is therefore recognised only in first place.
        --argc;
        ++argv;
        argv[0] = argv[-1];
    }
    if (argc >= 2 && std::strcmp(argv[1], "--cancel-latency") == 0)
        return cancel_latency(argc >= 3 ? std::atoi(argv[2]) : 100);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
