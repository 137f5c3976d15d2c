// Fetches a URL with the bounded fetch into a sink that drops the bytes,
// `count` times in one process, and prints the milliseconds and bytes of
// each fetch on its own line. One fetch per process compares with one curl
// run; several show the cost of a fetch without process start-up.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/http/fetch.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: http_fetch_bench URL [COUNT]\n");
        return 2;
    }
    const int count = argc > 2 ? std::atoi(argv[2]) : 1;
    brackwen::http::FetchRequest request;
    request.url = argv[1];
    brackwen::http::FetchOptions options;
    options.use_proxy = false;
    options.size_cap = 1ULL << 30;
    std::uint64_t sunk = 0;
    options.sink = [&sunk](std::string_view piece) {
        sunk += piece.size();
        return brackwen::Status{};
    };
    for (int i = 0; i < count; ++i) {
        sunk = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto r = brackwen::http::fetch(request, options);
        const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!r.ok()) {
            std::fprintf(stderr, "fetch failed: %s\n", r.message().c_str());
            return 1;
        }
        std::printf("%.3f %llu\n", ms, static_cast<unsigned long long>(sunk));
    }
    return 0;
}
