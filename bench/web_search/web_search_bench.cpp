// A five-result broker search against the in-process scripted server, beside
// a bare POST of the same body through the same fetch in the same run
// (target: at most 1.5x); and the intent and claim tests of a 64 KiB message
// beside one full lower-casing of it (target: at most 3x).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "agent/provider/web_search.h"
#include "base/http/fetch.h"
#include "base/unicode.h"
#include "core/web_search_broker.h"
#include "scripted_http/scripted_http_server.h"

namespace {

using namespace brackwen;
namespace scripted = brackwen::testing::scripted;

// The broker's answer as the scripted server sends it. BM_BrokerSearch checks for exactly five
// results, so the loop bound and that check must change together.
nlohmann::json five_results() {
    nlohmann::json results = nlohmann::json::array();
    for (int i = 1; i <= 5; ++i)
        results.push_back({{"title", "Result " + std::to_string(i)},
                           {"url", "https://example.org/" + std::to_string(i)},
                           {"snippet", std::string(300, 's')},
                           {"source", "Example"}});
    return {{"ok", true}, {"query", "zlib"}, {"provider", "bench"}, {"results", results}};
}

// Built on the first call, which comes from a benchmark and so after main has set the proxy
// variables. Both HTTP benchmarks share this one server.
scripted::ScriptedHttpServer& server() {
    static scripted::ScriptedHttpServer s;
    return s;
}

// The base URL ends in "/broker" and the handlers are registered on "/broker/search", so the two
// must stay in step. The result is dereferenced unchecked: the settings here must be ones that
// normalisation accepts.
core::NormalizedWebSearchBrokerConfig broker() {
    protocol::AiWebSearchBrokerConfig config;
    config.enabled = true;
    config.base_url = server().origin() + "/broker";
    config.token = "bench-token";
    config.account_username = "ada";
    config.account_device_id = "device";
    config.account_device_trust_token = "trust";
    return *core::normalize_web_search_broker_config(config);
}

// Times the whole search call, including the fetch. The handler and the configuration are set up
// outside the loop and are not timed.
void BM_BrokerSearch(benchmark::State& state) {
    server().on("POST", "/broker/search", scripted::json_answer(200, five_results()));
    const auto config = broker();
    for (auto _ : state) {
        auto found = core::run_web_search_broker_search(config, "zlib release", "en-US", CancellationToken());
        if (!found || found->results.size() != 5) state.SkipWithError("search failed");
        benchmark::DoNotOptimize(found);
    }
}
// Wall time, because the calling thread spends part of each round trip waiting for the server,
// which its own CPU time would not show.
BENCHMARK(BM_BrokerSearch)->UseRealTime();

// The baseline for BM_BrokerSearch: same address, same answer and a body from the broker's own
// builder, made once before the loop. What the search takes beyond this is the broker code's own
// cost.
void BM_BarePost(benchmark::State& state) {
    server().on("POST", "/broker/search", scripted::json_answer(200, five_results()));
    http::FetchRequest request;
    request.method = "POST";
    request.url = server().origin() + "/broker/search";
    request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    request.body = core::web_search_broker_request_body("zlib release", "en-US");
    http::FetchOptions options;
    for (auto _ : state) {
        auto response = http::fetch(request, options);
        if (!response) state.SkipWithError("fetch failed");
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(BM_BarePost)->UseRealTime();

// Mixed-case ASCII with some CJK text, so that lower-casing has letters to change and multi-byte
// characters to pass over.
std::string message_64k() {
    std::string text;
    const std::string_view piece = "Please Look Into The Newest Changes Of Zlib, 版本说明 and history. ";
    while (text.size() < 64 * 1024) text += piece;
    // The piece is 71 bytes and 923 copies make 65533, so the cut at 65534 keeps one letter of the
    // next copy and splits no character.
    text.resize(64 * 1024 - 2);
    return text;
}

// Runs both tests on the message in each iteration; the time to hold against BM_LowerCase64K is
// their sum.
void BM_IntentAndClaim64K(benchmark::State& state) {
    const std::string text = message_64k();
    for (auto _ : state) {
        benchmark::DoNotOptimize(provider::detect_web_search_intent(text));
        benchmark::DoNotOptimize(provider::claims_web_search_capability(text));
    }
    // The message counts once per iteration although two tests read it, so the rate is per message
    // and not per scan.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IntentAndClaim64K);

// The intent test alone; the difference from BM_IntentAndClaim64K is roughly the share of the
// claim test.
void BM_Intent64K(benchmark::State& state) {
    const std::string text = message_64k();
    for (auto _ : state) benchmark::DoNotOptimize(provider::detect_web_search_intent(text));
}
BENCHMARK(BM_Intent64K);

// The yardstick for the two tests: one full lower-casing of the same text.
void BM_LowerCase64K(benchmark::State& state) {
    const std::string text = message_64k();
    for (auto _ : state) benchmark::DoNotOptimize(full_lower_case(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LowerCase64K);

}  // namespace

int main(int argc, char** argv) {
    // The loopback server is reached directly, never through a proxy.
    ::setenv("no_proxy", "127.0.0.1", 1);
    // Cleared before any benchmark runs, and so before the server and the first fetch exist.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
