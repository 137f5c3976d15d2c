// The workspace watcher: the time start_workspace_watcher takes on a tree of
// generated folders (run.sh times inotifywait -r -m on the same tree), and a
// burst of creations made by another process: whether every path was listed
// or overflow reported, and the CPU time this process spent meanwhile (the
// watcher thread's loop). Prints one JSON object.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "workspace/terminal_support.h"
#include "workspace/watcher.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

namespace ws = brackwen::workspace;
using Clock = std::chrono::steady_clock;

// Merges the watcher's events into one set of paths for main to count.
class CollectingSink final : public brackwen::AppHandle {
  public:
    void emit(std::string_view, std::string payload) override {
        // Parsing happens before the lock is taken, which keeps the locked part short. The event
        // is const, so its payload must carry both "overflow" and "paths": a const lookup does not
        // add a missing key.
        const auto event = nlohmann::json::parse(payload);
        std::lock_guard lock(mutex);
        ++events;
        // Once set, the flag stays set, so one overflow anywhere in the burst is reported at the
        // end.
        if (event["overflow"] == true) overflow = true;
        // The set drops duplicates: a file named in several events counts once.
        for (const auto& p : event["paths"])
            paths.insert(p.get<std::string>());
    }
    void emit_to(std::string_view, std::string_view, std::string) override {}
    std::mutex mutex;
    std::set<std::string> paths;
    bool overflow = false;
    int events = 0;
};

// User plus system time of all threads of this process, in milliseconds: 2 s and 500000 us give
// 2500. RUSAGE_SELF leaves out child processes, so the shell that creates the files does not
// count.
double cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs the script and waits for it to exit. Returns -1 when the shell cannot be spawned, otherwise
// the raw wait status.
int run_shell(const std::string& script) {
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_watcher <tree of folders> <empty folder for the burst> [count]\n");
        return 2;
    }
    const std::string tree = argv[1], burst = argv[2];
    const int count = argc > 3 ? std::stoi(argv[3]) : 100000;
    nlohmann::json out;
    CollectingSink sink;

    auto start = Clock::now();
    // An error and a plain false both end the benchmark here.
    if (!ws::start_workspace_watcher(&sink, tree).value_or(false)) return 1;
    out["start_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    (void)ws::stop_workspace_watcher();

    if (!ws::start_workspace_watcher(&sink, burst).value_or(false)) return 1;
    // Read after the watcher has started, so that its setup is not charged to the burst.
    const double cpu_before = cpu_ms();
    start = Clock::now();
    // A count of 3 creates f1, f2 and f3; xargs passes many names to each touch, which makes the
    // creations come fast.
    run_shell("cd '" + burst + "' && seq 1 " + std::to_string(count) + " | sed 's/^/f/' | xargs touch");
    (void)ws::stop_workspace_watcher();
    // The burst time includes stopping the watcher.
    out["burst_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    out["loop_cpu_ms"] = cpu_ms() - cpu_before;
    out["events"] = sink.events;
    out["overflow"] = sink.overflow;
    // The burst folder itself may be among the paths and is not a created file: 100001 paths with
    // the folder give 100000.
    out["listed"] = sink.paths.size() - (sink.paths.count(burst) ? 1 : 0);
    out["all_listed"] = static_cast<int>(out["listed"].get<std::size_t>()) >= count;
    ws::join_background_threads();
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
