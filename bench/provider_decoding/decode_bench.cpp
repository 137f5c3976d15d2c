// Framing plus decoding of a streamed answer with the real codec, and the
// readers that run over a complete response.
//
// BRACKWEN_BENCH_STREAM names the 8 MiB chat stream that
// `provider_framing_bench --write-streams` writes, so that both benchmarks
// and the Node peer read the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "agent/provider/response_readers.h"
#include "agent/provider/sse_framing.h"

namespace {

using namespace brackwen::provider;

const std::string& chat_stream() {
    static const std::string bytes = [] {
        const char* path = std::getenv("BRACKWEN_BENCH_STREAM");
        if (!path) {
            std::fprintf(stderr, "BRACKWEN_BENCH_STREAM is not set\n");
            std::exit(2);
        }
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

// What the turn loop does with a delta, at its cheapest: keep the text.
struct LengthSink : StreamSink {
    std::size_t bytes = 0;
    std::size_t deltas = 0;
    SinkAnswer accept(const std::string& text, StreamDeltaKind) override {
        bytes += text.size();
        ++deltas;
        return {};
    }
};

void BM_FrameAndDecode(benchmark::State& state) {
    const std::string& body = chat_stream();
    const auto piece = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> deltas;
    std::size_t events = 0;
    for (auto _ : state) {
        LengthSink sink;
        SsePendingBuffer pending;
        for (std::size_t at = 0; at < body.size(); at += piece) {
            pending.append(std::string_view(body).substr(at, piece));
            auto r = split_sse_events(pending, ProviderApiKind::OpenAiChat, &sink, deltas);
            benchmark::DoNotOptimize(r);
        }
        events = sink.deltas;
        benchmark::DoNotOptimize(sink.bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(events * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameAndDecode)->ArgName("piece")->Arg(64)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);

// A chat response of `n` distinct reasoning deltas followed by a few text
// deltas.
std::string reasoning_stream(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += "data: " +
               nlohmann::json{{"choices", {{{"delta", {{"reasoning_content", " step " + std::to_string(i)}}}}}}}.dump() +
               "\n\n";
    }
    for (int i = 0; i < 10; ++i) out += R"(data: {"choices":[{"delta":{"content":"done "}}]})" "\n\n";
    return out + "data: [DONE]\n\n";
}

void BM_Readers(benchmark::State& state) {
    const std::string body = reasoning_stream(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto text = extract_response_text(ProviderApiKind::OpenAiChat, body);
        auto reasoning = collect_chat_reasoning_content(body);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(reasoning);
    }
}
BENCHMARK(BM_Readers)->ArgName("deltas")->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
