// Throughput of the text encodings against glibc iconv(3), the tool a C
// program would otherwise use: GBK decoding and encoding of 20 MiB of
// Chinese text with ASCII, and strict UTF-8 validation against an iconv
// conversion from UTF-8 to UTF-8 (which validates as it copies).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/encoding/gbk.h"
#include "base/encoding/utf8.h"

namespace {

constexpr size_t kCorpusBytes = 20 * 1024 * 1024;

// The GBK fixture, with lines of code-like ASCII between its copies, up to
// 20 MiB.
const std::string& gbk_corpus() {
    static const std::string corpus = [] {
        std::ifstream in(std::string(BRACKWEN_SOURCE_DIR) + "/tests/base/fixtures/chinese-gbk.txt",
                         std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string chinese = ss.str();
        if (chinese.empty()) throw std::runtime_error("fixture missing");
        const std::string ascii = "\n    if (count > limit) { return parse(value, options); }  // ";
        std::string out;
        out.reserve(kCorpusBytes + chinese.size() + ascii.size());
        while (out.size() < kCorpusBytes) {
            out += chinese;
            out += ascii;
        }
        out.resize(kCorpusBytes);
        // Do not end inside a two-byte character.
        std::string text;
        while (!brackwen::gbk::decode_strict(out, text)) {
            out.pop_back();
            text.clear();
        }
        return out;
    }();
    return corpus;
}

const std::string& utf8_corpus() {
    static const std::string corpus = brackwen::gbk::decode_lossy(gbk_corpus());
    return corpus;
}

// Converts the whole input with one iconv descriptor; the output buffer is
// sized once.
size_t run_iconv(iconv_t cd, const std::string& in, std::string& out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
        throw std::runtime_error("iconv refused the corpus");
    }
    return out.size() - dst_left;
}

void BM_GbkDecode_Brackwen(benchmark::State& state) {
    const std::string& in = gbk_corpus();
    // Like iconv's buffer below, the output's pages are touched beforehand.
    std::string out(in.size() * 3, '\0');
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(brackwen::gbk::decode_strict(in, out));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_GbkDecode_Iconv(benchmark::State& state) {
    const std::string& in = gbk_corpus();
    iconv_t cd = iconv_open("UTF-8", "GBK");
    std::string out(in.size() * 2, '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(run_iconv(cd, in, out));
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_GbkEncode_Brackwen(benchmark::State& state) {
    const std::string& in = utf8_corpus();
    std::string out(in.size(), '\0');
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(brackwen::gbk::encode(in, out));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_GbkEncode_Iconv(benchmark::State& state) {
    const std::string& in = utf8_corpus();
    iconv_t cd = iconv_open("GBK", "UTF-8");
    std::string out(in.size(), '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(run_iconv(cd, in, out));
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Utf8Validate_Brackwen(benchmark::State& state) {
    const std::string& in = utf8_corpus();
    for (auto _ : state)
        benchmark::DoNotOptimize(brackwen::utf8::is_valid(in));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_Utf8Validate_Iconv(benchmark::State& state) {
    const std::string& in = utf8_corpus();
    iconv_t cd = iconv_open("UTF-8", "UTF-8");
    std::string out(in.size(), '\0');
    for (auto _ : state)
        benchmark::DoNotOptimize(run_iconv(cd, in, out));
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

}  // namespace

BENCHMARK(BM_GbkDecode_Brackwen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GbkDecode_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GbkEncode_Brackwen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GbkEncode_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Validate_Brackwen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Validate_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
