// brackwen-keil-bench MODE ARGS
//   inspect WORKSPACE         inspects the workspace's first project
//   projects WORKSPACE        lists the workspace's projects
//   search ROOT               walks ROOT as the installation search does
//   stop ROOT N REPEATS       stops the walk at its N-th entry, REPEATS times,
//                             and prints the median time from stop to return
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/keil/keil_project.h"
#include "core/keil/keil_search.h"

using namespace brackwen::core::keil;

namespace {

// Runs one Keil lookup per process, chosen by the first argument; only the stop mode measures time
// itself. The search and stop modes share options_for, which passes the given path as the single
// root and answers every environment lookup with nothing, so that variables set on the machine do
// not enter through it. The stop mode adds an entry callback that raises the stop flag during the
// walk.
KeilSearchOptions options_for(const std::string& root) {
    KeilSearchOptions options;
    options.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    options.roots = std::vector<std::string>{root};
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: brackwen-keil-bench inspect|projects|search|stop PATH [N REPEATS]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string path = argv[2];
    if (mode == "inspect") {
        auto r = inspect_keil_project(path, std::nullopt);
        if (!r) {
            std::fprintf(stderr, "%s\n", r.message().c_str());
            return 1;
        }
        std::printf("%zu targets\n", r->targets.size());
        return 0;
    }
    if (mode == "projects") {
        std::printf("%zu projects\n", find_keil_projects(path).size());
        return 0;
    }
    if (mode == "search") {
        std::atomic<bool> stop{false};
        const auto outcome = search_keil_installation(stop, options_for(path));
        std::printf("%s\n", std::holds_alternative<KeilSearchFound>(outcome) ? "found" : "not found");
        return 0;
    }
    if (mode == "stop" && argc == 5) {
        const long at = std::atol(argv[3]);
        const int repeats = std::atoi(argv[4]);
        std::vector<double> micros;
        for (int i = 0; i < repeats; ++i) {
            // The flag and the counter start afresh in each repeat; a flag still true from the
            // last one would stop the new walk at once.
            std::atomic<bool> stop{false};
            long seen = 0;
            std::chrono::steady_clock::time_point stopped_at;
            auto options = options_for(path);
            options.on_entry = [&](const brackwen::workspace::WalkEntry&) {
                // Equality takes the time once, at entry N. Entries reported after the stop must
                // not move stopped_at, which would make the delay look shorter.
                if (++seen == at) {
                    stopped_at = std::chrono::steady_clock::now();
                    stop.store(true);
                }
            };
            search_keil_installation(stop, options);
            const auto returned = std::chrono::steady_clock::now();
            // A walk with fewer than N entries never set stopped_at, so it gives no sample.
            if (seen >= at)
                micros.push_back(std::chrono::duration<double, std::micro>(returned - stopped_at).count());
        }
        if (micros.empty()) return 1;
        std::sort(micros.begin(), micros.end());
        // With an even count this is the upper of the two middle values: of 4 samples, index 2,
        // the third smallest.
        std::printf("median stop-to-return %.1f us over %zu stops\n", micros[micros.size() / 2], micros.size());
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
