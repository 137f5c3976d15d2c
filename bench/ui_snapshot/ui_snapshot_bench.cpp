// The page preview of ui_snapshot over two pages of the same size that
// bench/ui_snapshot/run.sh writes: a well-formed page and one of unclosed
// script tags. The script compares them with each other and with Python's re
// doing the same three substitutions.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "agent/tools/ui_snapshot_page.h"

namespace {

std::string page_from(const char* variable) {
    const char* path = std::getenv(variable);
    if (!path) return {};
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void preview_of(benchmark::State& state, const char* variable) {
    const std::string page = page_from(variable);
    if (page.empty()) {
        state.SkipWithError("page file not set");
        return;
    }
    for (auto _ : state) {
        auto preview = brackwen::tools::page_preview(page, 12000);
        benchmark::DoNotOptimize(preview);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_PreviewWellFormed(benchmark::State& state) {
    preview_of(state, "BRACKWEN_BENCH_PAGE");
}
void BM_PreviewUnclosedScripts(benchmark::State& state) {
    preview_of(state, "BRACKWEN_BENCH_UNCLOSED_PAGE");
}

BENCHMARK(BM_PreviewWellFormed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewUnclosedScripts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
