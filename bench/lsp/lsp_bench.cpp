// One code navigation operation per run, for timing against its peers from
// the outside (bench/lsp/run.sh), and the latency spread of go to definition.
//   bench_lsp diagnostics FILE
//   bench_lsp text-search ROOT SYMBOL
//   bench_lsp goto-percentiles WORKSPACE DOCUMENT RUNS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/tools/code_navigation.h"
#include "lsp/clangd.h"
#include "lsp/navigation.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: bench_lsp diagnostics FILE | text-search ROOT SYMBOL | "
                 "goto-percentiles WORKSPACE DOCUMENT RUNS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brackwen;
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    if (mode == "diagnostics") {
        lsp::LspRequest request{argv[2], "c", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        const auto found = lsp::run_clangd_check(request);
        if (!found) {
            std::fprintf(stderr, "%s\n", found.message().c_str());
            return 1;
        }
        return 0;
    }
    if (mode == "text-search" && argc == 4) {
        const std::filesystem::path root = argv[2];
        const auto found = tools::text_symbol_search(root, root / "none.h", argv[3], 50, false);
        return found && found->empty() ? 0 : 1;
    }
    if (mode == "goto-percentiles" && argc == 5) {
        std::ifstream in(argv[3]);
        std::stringstream text;
        text << in.rdbuf();
        // The cursor on the call in the document's last line.
        lsp::LspRequest request{argv[3], "c", text.str(), argv[2], "bench_target", std::nullopt, std::nullopt};
        std::vector<double> ms;
        for (int i = 0; i < std::stoi(argv[4]); ++i) {
            const auto start = std::chrono::steady_clock::now();
            const auto found = lsp::lsp_goto_definition(request);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (!found) return 1;
        }
        std::sort(ms.begin(), ms.end());
        const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
        std::printf("lsp_goto_definition: p50 %.1f ms, p99 %.1f ms over %zu runs\n", at(0.5), at(0.99), ms.size());
        return 0;
    }
    return usage();
}
