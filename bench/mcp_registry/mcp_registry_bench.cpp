// Reading a generated 2 MiB MCP registry answer of 5,000 envelopes (2,500
// servers in two versions each) in its two stages and merging it to one
// envelope per server, beside nlohmann::json::parse of the same text. The
// target: the read and merge take at most 1.5 times the parse's time.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/mcp/mcp_registry.h"

namespace {

constexpr std::size_t kTargetBytes = 2 * 1024 * 1024;
constexpr int kEnvelopes = 5000;

std::string make_answer_text() {
    std::string text = "{\"servers\": [\n";
    for (int i = 0; i < kEnvelopes; ++i) {
        const std::string n = std::to_string(i / 2);
        const std::string version = i % 2 ? "1.10." + n : "1.2." + n;
        if (i) text += ",\n";
        text +=
            R"(  {"server": {"name": "io.example/server-)" + n + R"(", "title": "Server )" + n +
            R"(", "description": "Tools for project )" + n + R"(.", "version": ")" + version +
            R"(", "repository": {"url": "https://git.example/)" + n +
            R"("}, "remotes": [{"type": "streamable-http", "url": "https://mcp.example/)" + n +
            R"("}], "packages": [{"registryType": "npm"}]}, "_meta": {"io.modelcontextprotocol.registry/official": {"status": "active", "isLatest": )" +
            (i % 2 ? "true" : "false") + "}}}";
    }
    text += "\n], \"metadata\": {\"count\": 5000, \"nextCursor\": null}}";
    // Pad to the size limit with white space, as a pretty-printed answer has.
    if (text.size() < kTargetBytes) text.append(kTargetBytes - text.size(), ' ');
    return text;
}

const std::string& answer_text() {
    static const std::string text = make_answer_text();
    return text;
}

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = answer_text();
    for (auto _ : state) {
        auto parsed = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(std::to_string(text.size()) + " bytes of text");
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_ReadAndMerge(benchmark::State& state) {
    const std::string& text = answer_text();
    for (auto _ : state) {
        auto envelopes = brackwen::core::mcp::read_mcp_registry_envelopes(text);
        if (!envelopes || envelopes->size() != kEnvelopes) {
            state.SkipWithError(envelopes ? "envelopes were dropped" : envelopes.message().c_str());
            return;
        }
        auto merged = brackwen::core::mcp::merge_mcp_registry_envelopes(std::move(*envelopes));
        if (merged.size() != kEnvelopes / 2) {
            state.SkipWithError("the merge kept the wrong number of servers");
            return;
        }
        benchmark::DoNotOptimize(merged);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadAndMerge)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
