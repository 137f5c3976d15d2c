// Provider client benchmarks:
//   Framing/<dialect>/<piece>: the event-stream framing alone (payloads are
//     counted, not decoded) over a generated 8 MiB stream fed in pieces;
//   Unframed/<MiB>: a body without any separator fed in 1 KiB pieces;
//   Estimate vs Dump: the token estimate of a 1 MB request body against
//     nlohmann's dump() of it, with heap allocations counted;
//   Cancel/<wait>: how long the exchange takes to return after the token is
//     cancelled (needs the mock provider of the test kit).
// `--write-streams DIR` writes the generated streams for the Node peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent/provider/exchange.h"
#include "agent/provider/sse_framing.h"
#include "agent/provider/token_estimate.h"
#ifdef BRACKWEN_BENCH_MOCK
#include "mock_provider/mock_provider.h"
#endif

// Replaces the global allocator with a counting one, builds synthetic provider streams and request
// bodies, and times the provider client's framing, token estimate and cancellation on them. The
// two framing benchmarks share a loop shape: append one piece to a pending buffer, then split it
// at once, with a callback that only counts events. The estimate benchmark reads the allocation
// counter before and after each call. The cancel benchmark runs the exchange on its own thread
// while a second thread cancels it. Input is built before the timed loops, so its cost stays out
// of the results.
static std::atomic<std::uint64_t> g_allocations{0};

// Replaces the allocator for the whole program, so allocations made by the libraries through plain
// new count too. malloc(0) may return null without being out of memory, hence the request for at
// least one byte. Relaxed order is enough because the counter guards no other data.
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Memory from the replaced new comes from malloc, so both forms of delete must hand it to free;
// the compiler may call either the plain or the sized one.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace brackwen;
using namespace brackwen::provider;
using json = nlohmann::json;

constexpr std::size_t kStreamBytes = 8 * 1024 * 1024;

// A chat completions stream of text chunks, about 8 MiB.
std::string chat_stream() {
    std::string out;
    int i = 0;
    // The size is tested before an event is added, so the stream passes kStreamBytes by less than
    // one event and never ends in a cut one. The blank line after each event is the separator the
    // framing looks for.
    while (out.size() < kStreamBytes) {
        out += R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1765700000,"model":"m",)"
               R"("choices":[{"index":0,"delta":{"content":"word )" +
               std::to_string(i++) + R"( and more text, 你好"},"finish_reason":null}]})" + "\n\n";
    }
    return out + "data: [DONE]\n\n";
}

// A messages stream with event lines, about 8 MiB.
std::string messages_stream() {
    std::string out;
    int i = 0;
    while (out.size() < kStreamBytes) {
        // The Chinese text takes several bytes per character, so a small piece can end inside a
        // character as well as inside a line.
        out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
               "\"delta\":{\"type\":\"text_delta\",\"text\":\"word " +
               std::to_string(i++) + " and more text, 你好\"}}\n\n";
    }
    return out + "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

// Both streams are built on the first call, whichever is asked for, and then kept for the life of
// the process. Dialect 0 is the chat stream; any other value gives the messages stream.
const std::string& stream_for(int dialect) {
    static const std::string chat = chat_stream();
    static const std::string messages = messages_stream();
    return dialect == 0 ? chat : messages;
}

// The callback holds a reference to the caller's counter, so that counter must outlive the
// returned dialect. It returns success with an empty optional, which means no delta, and ignores
// the kind and the accumulator, so callers can pass a fixed kind and a null accumulator.
ProviderDialect counting_codec(std::size_t& events) {
    ProviderDialect c;
    c.decode_stream_event = [&events](ProviderApiKind, std::string_view,
                                      ReplyAccumulator*) -> Result<std::optional<StreamDelta>> {
        ++events;
        return std::optional<StreamDelta>{};
    };
    return c;
}

void BM_Framing(benchmark::State& state) {
    const std::string& body = stream_for(static_cast<int>(state.range(0)));
    const auto piece = static_cast<std::size_t>(state.range(1));
    std::size_t events = 0;
    const ProviderDialect codec = counting_codec(events);
    std::vector<std::string> deltas;
    for (auto _ : state) {
        // A new buffer for each pass keeps bytes left by one pass out of the next.
        SsePendingBuffer pending;
        for (std::size_t at = 0; at < body.size(); at += piece) {
            // substr shortens the last piece when the body isn't a multiple of the piece size, and
            // the view avoids copying the whole body for every piece.
            pending.append(std::string_view(body).substr(at, piece));
            auto r = split_sse_events(pending, ProviderApiKind::OpenAiChat, nullptr, deltas, codec);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    // The count runs over all iterations of this run; kIsRate divides it by the measured time, so
    // it must not be divided by the iterations here.
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Framing)
    ->ArgNames({"dialect", "piece"})
    ->ArgsProduct({{0, 1}, {64, 1024, 16384}})
    ->Unit(benchmark::kMillisecond);

void BM_Unframed(benchmark::State& state) {
    // With no line end in the body, no event can ever be completed. At 4 MiB there are 4096
    // appends, each followed by a split; a splitter that searched the whole buffer again each time
    // would need about 16 times the work of the 1 MiB run instead of 4 times.
    const std::string body(static_cast<std::size_t>(state.range(0)) * 1024 * 1024, 'x');
    std::size_t events = 0;
    const ProviderDialect codec = counting_codec(events);
    std::vector<std::string> deltas;
    for (auto _ : state) {
        SsePendingBuffer pending;
        for (std::size_t at = 0; at < body.size(); at += 1024) {
            pending.append(std::string_view(body).substr(at, 1024));
            auto r = split_sse_events(pending, ProviderApiKind::OpenAiChat, nullptr, deltas, codec);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_Unframed)->ArgName("MiB")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

json request_body() {
    json messages = json::array();
    std::size_t size = 0;
    // The loop stops on an estimated size, the text plus a flat 40 bytes per message, so the
    // dumped body is only roughly 1 MB. The size is taken before the text is moved into the
    // message.
    for (int i = 0; size < 1000 * 1000; ++i) {
        std::string text = "Line " + std::to_string(i) + ": the quick brown fox, 你好世界, jumps over the lazy dog.";
        size += text.size() + 40;
        messages.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", std::move(text)}});
    }
    return {{"model", "m"}, {"messages", messages}, {"stream", true}};
}

void BM_Estimate(benchmark::State& state) {
    const json body = request_body();
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        // The counter covers the whole process, so the difference is the estimate's own count only
        // while no other thread allocates.
        const auto before = g_allocations.load();
        benchmark::DoNotOptimize(estimate_request_tokens(body, ProviderApiKind::OpenAiChat));
        allocations += g_allocations.load() - before;
    }
    state.counters["allocs/iter"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Estimate)->Unit(benchmark::kMillisecond);

void BM_Dump(benchmark::State& state) {
    const json body = request_body();
    for (auto _ : state) benchmark::DoNotOptimize(body.dump());
}
BENCHMARK(BM_Dump)->Unit(benchmark::kMillisecond);

#ifdef BRACKWEN_BENCH_MOCK
namespace mock = brackwen::testing::mock;

// One cancelled exchange per iteration; the time is from cancel() to return.
void BM_Cancel(benchmark::State& state) {
    const int wait = static_cast<int>(state.range(0));  // 0 retry wait, 1 before head, 2 stalled body
    ::setenv("no_proxy", "*", 1);
    mock::MockProvider mock;
    const std::string url = mock.base_url() + "/chat/completions";
    std::vector<double> latencies;
    for (auto _ : state) {
        mock::RawAction a;
        if (wait == 0) {
            a.status = 503;
            // A complete 503 reply, so the time left to interrupt is the client's wait before it
            // tries again.
            a.pieces = {{"busy", {}}};
        } else if (wait == 1) {
            a.stall_before_head = true;
        } else {
            a.content_type = "text/event-stream";
            // One whole event arrives before the body stalls, so the cancel meets a reply that has
            // already begun.
            a.pieces = {{"data: {}\n\n", {}}};
            a.framing = mock::Framing::Chunked;
            a.ending = mock::Ending::Stall;
        }
        mock.reset();
        mock.enqueue(mock::Route::Chat, a);
        ProviderExchangeRequest r;
        r.body = R"({"stream":true})";
        r.model = "m";
        r.url = url;
        // Atomic because the canceller thread writes it while this thread is inside the exchange.
        std::atomic<std::int64_t> cancelled_at{0};
        std::thread canceller([&] {
            mock.wait_for_requests(1, std::chrono::seconds(10));
            // The request's arrival at the mock doesn't mean that the client is already in the
            // wait being measured; the pause gives it time to get there.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Stamped before cancel() so that the cost of the call itself is part of the latency.
            cancelled_at = std::chrono::steady_clock::now().time_since_epoch().count();
            r.cancel.cancel();
        });
        auto result = send_provider_request(r);
        // Taken before the join, so that ending the canceller thread isn't measured. The join must
        // still come before cancelled_at is read and before the request leaves scope, since the
        // thread refers to both.
        const auto returned = std::chrono::steady_clock::now().time_since_epoch().count();
        canceller.join();
        benchmark::DoNotOptimize(result);
        const double ms = static_cast<double>(returned - cancelled_at.load()) / 1e6;
        latencies.push_back(ms);
        // Manual time is given in seconds. Without it the 50 ms pause and the mock's setup would
        // count as cancel time.
        state.SetIterationTime(ms / 1000.0);
    }
    std::sort(latencies.begin(), latencies.end());
    // With the 50 iterations registered below, the index is 50 * 99 / 100 = 49, the last sample,
    // so p99 equals the maximum; they differ only from 101 samples on.
    state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    state.counters["max_ms"] = latencies.back();
}
BENCHMARK(BM_Cancel)->ArgName("wait")->Arg(0)->Arg(1)->Arg(2)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// The option is handled before the benchmark library sees the arguments. The directory must exist
// already, since ofstream creates files but not folders. Each temporary stream is flushed and
// closed at the end of its statement.
int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write-streams") {
        std::ofstream(std::string(argv[2]) + "/chat.sse", std::ios::binary) << stream_for(0);
        std::ofstream(std::string(argv[2]) + "/messages.sse", std::ios::binary) << stream_for(1);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
