// Terminal sessions: the time to forward a command's 100 MB of output to a
// sink that only counts, and the time from terminal_kill to the "exit"
// event. Prints one JSON object; run.sh times script(1) on the same command.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/process.h"
#include "workspace/terminal.h"
#include "workspace/terminal_support.h"

namespace {

namespace ws = brackwen::workspace;
using Clock = std::chrono::steady_clock;

// Counts output bytes and notes exits; parses nothing but the event kind.
class CountingSink final : public brackwen::AppHandle {
  public:
    void emit(std::string_view, std::string payload) override {
        std::lock_guard lock(mutex_);
        bytes_ += payload.size();
        if (payload.find(R"("type":"exit")") != std::string::npos) {
            ++exits_;
            changed_.notify_all();
        }
    }
    void emit_to(std::string_view, std::string_view, std::string) override {}
    void wait_exits(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return exits_ >= count; });
    }
    std::size_t bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t bytes_ = 0;
    int exits_ = 0;
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "head -c 100000000 /dev/zero | tr '\\0' a";
    auto environment = brackwen::platform::current_environment();
    environment.push_back("SHELL=/bin/sh");
    environment.push_back("COMSPEC=/bin/sh");
    CountingSink sink;
    int exits = 0;
    nlohmann::json out;
    {
        ws::TerminalSessions sessions(ws::TerminalSetup{environment, nullptr});
        // The shell runs the command and exits, as script -qec does.
        const auto start = Clock::now();
        auto spawned = sessions.spawn(&sink, {std::nullopt, 120, 30});
        if (!spawned) {
            std::fprintf(stderr, "%s\n", spawned.message().c_str());
            return 1;
        }
        (void)sessions.write(spawned->terminal_id, "exec sh -c \"" + command + "\"\n");
        sink.wait_exits(++exits);
        // The reader may still be draining the stream after the exit.
        ws::join_background_threads(std::chrono::seconds(60));
        out["forward_ms"] = ms_since(start);
        out["forward_payload_bytes"] = sink.bytes();

        std::vector<double> kills;
        for (int i = 0; i < 21; ++i) {
            auto t = sessions.spawn(&sink, {});
            if (!t) return 1;
            const auto kill_start = Clock::now();
            (void)sessions.kill(t->terminal_id);
            sink.wait_exits(++exits);
            kills.push_back(ms_since(kill_start));
        }
        std::sort(kills.begin(), kills.end());
        out["kill_to_exit_median_ms"] = kills[kills.size() / 2];
    }
    ws::join_background_threads(std::chrono::seconds(10));
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
