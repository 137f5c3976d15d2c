// Cost of the editor context for huge references, in one run:
//   a referenced folder of 200,000 files against one of 100 files (target:
//   at most 3 times the time), and the peak resident memory added by a
//   referenced file of 1 GiB (target: under 64 MiB).
// Usage: bench_editor_context <scratch folder> <mode>
//   mode "folders": builds both folders (once) and prints the median times;
//   mode "file": builds the context for <scratch>/big.txt and prints the
//   peak resident memory before and after, in KiB.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/context/editor_context.h"

namespace fs = std::filesystem;
using brackwen::context::build_editor_context;
using brackwen::protocol::AiContextPayload;
using brackwen::protocol::AiContextReference;

namespace {

AiContextPayload reference_to(const fs::path& path, const char* kind) {
    AiContextPayload context;
    AiContextReference ref;
    ref.kind = kind;
    ref.label = path.filename().string();
    ref.path = path.string();
    context.references.push_back(ref);
    return context;
}

void make_folder(const fs::path& folder, int files) {
    if (fs::exists(folder / ".complete")) return;
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i)
        std::ofstream(folder / ("file-" + std::to_string(i) + ".txt"));
    std::ofstream(folder / ".complete");
}

double median_ms(const fs::path& folder, int runs) {
    const AiContextPayload context = reference_to(folder, "directory");
    std::vector<double> times;
    std::size_t sink = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        sink += build_editor_context(context, true).size();
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    if (sink == 0) std::puts("empty context");
    return times[times.size() / 2];
}

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <scratch folder> folders|file\n", argv[0]);
        return 2;
    }
    const fs::path scratch = argv[1];
    const std::string mode = argv[2];
    if (mode == "folders") {
        make_folder(scratch / "small", 100);
        make_folder(scratch / "large", 200000);
        median_ms(scratch / "large", 3);  // warm the directory cache for both
        median_ms(scratch / "small", 3);
        const double small = median_ms(scratch / "small", 51);
        const double large = median_ms(scratch / "large", 51);
        std::printf(
            "folder of 100 files: %.3f ms; folder of 200,000 files: %.3f ms; ratio %.2f (target <= 3): %s\n",
            small, large, large / small, large / small <= 3 ? "ok" : "OVER");
        return 0;
    }
    const long before = peak_kib();
    const std::string context = build_editor_context(reference_to(scratch / "big.txt", "file"), true);
    const long after = peak_kib();
    std::printf(
        "1 GiB reference: peak RSS %ld KiB before, %ld KiB after, growth %.1f MiB (target < 64): %s; "
        "context %zu bytes\n",
        before, after, (after - before) / 1024.0, (after - before) < 64 * 1024 ? "ok" : "OVER",
        context.size());
    return 0;
}
