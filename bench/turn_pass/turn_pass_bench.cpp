// The cost of one agent turn, from the chat request to the command's reply
// text, against the loopback mock provider with zero latency. The mock runs
// in a forked child so that neither its CPU time nor the request bodies it
// records count against the turn.
//
//   BM_TurnWithTextAndCalls: one model reply of 2,000 streamed text events
//     and 20 native tool calls (20 small files read), then a short answer;
//     the stream events are sent live to a handle and written into the reply.
//   --history-rss: one 50-model-turn loop (49 replies with one tool call
//     each, then an answer) whose history carries 10 images of 1 MiB each;
//     prints the process's peak RSS in KiB.
//
// Only entry points that exist at every compared commit are used:
// turn::run_chat_turn and protocol::write_chat_response.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "agent/turn/turn_driver.h"
#include "base/app_handle.h"
#include "base/cancel.h"
#include "mock_provider/local_turn.h"
#include "mock_provider/mock_provider.h"
#include "protocol/chat_request.h"

namespace {

namespace fs = std::filesystem;
namespace mock = brackwen::testing::mock;
using namespace brackwen;

constexpr int kTextEvents = 2000;
constexpr int kToolCalls = 20;
constexpr int kLoopTurns = 50;
constexpr int kImages = 10;
constexpr std::size_t kImageBytes = 1 << 20;

// ---- the mock in a child process ---------------------------------------------

mock::TurnScript call_reply(const std::vector<std::string>& paths) {
    mock::TurnScript turn;
    for (std::size_t i = 0; i < paths.size(); ++i)
        turn.tool_calls.push_back(
            {"call_" + std::to_string(i), "read_file", "{\"path\":\"" + paths[i] + "\"}", 1});
    turn.finish = "tool_calls";
    return turn;
}

mock::TurnScript probe_reply() {
    return call_reply({"AGENTS.md"});
}

std::string file_name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "src/f%02d.txt", i);
    return name;
}

mock::TurnScript big_reply() {
    mock::TurnScript turn = call_reply([] {
        std::vector<std::string> paths;
        for (int i = 0; i < kToolCalls; ++i)
            paths.push_back(file_name(i));
        return paths;
    }());
    for (int i = 0; i < kTextEvents; ++i)
        turn.text.push_back("Reading part " + std::to_string(i) + " of the tree. ");
    return turn;
}

mock::TurnScript answer_reply() {
    mock::TurnScript turn;
    turn.text = {"All files read; nothing needs to change."};
    return turn;
}

// Serves until its command pipe closes: each line names a conversation to
// queue ("warm", "turn", "loop"); the child answers "ok" once it is queued.
[[noreturn]] void serve_mock(int commands, int answers, int port_out) {
    mock::MockProvider provider;
    const std::string port = std::to_string(provider.port()) + "\n";
    (void)!write(port_out, port.data(), port.size());
    FILE* in = fdopen(commands, "r");
    char line[64];
    while (std::fgets(line, sizeof line, in)) {
        const std::string what(line);
        provider.reset();
        std::vector<mock::TurnScript> replies;
        if (what.starts_with("warm")) replies.push_back(probe_reply());
        if (what.starts_with("warm") || what.starts_with("turn")) {
            replies.push_back(big_reply());
            replies.push_back(answer_reply());
        }
        if (what.starts_with("loop")) {
            replies.push_back(probe_reply());
            for (int i = 0; i + 1 < kLoopTurns; ++i)
                replies.push_back(call_reply({file_name(i)}));
            replies.push_back(answer_reply());
        }
        provider.play(replies);
        (void)!write(answers, "ok\n", 3);
    }
    provider.stop();
    std::_Exit(0);
}

struct MockChild {
    pid_t pid = -1;
    int commands = -1;
    int answers = -1;
    int port = 0;

    void start() {
        int to_child[2], from_child[2], port_pipe[2];
        if (pipe(to_child) || pipe(from_child) || pipe(port_pipe)) std::abort();
        pid = fork();
        if (pid == 0) {
            close(to_child[1]);
            close(from_child[0]);
            close(port_pipe[0]);
            serve_mock(to_child[0], from_child[1], port_pipe[1]);
        }
        close(to_child[0]);
        close(from_child[1]);
        close(port_pipe[1]);
        commands = to_child[1];
        answers = from_child[0];
        char buf[32] = {};
        std::size_t got = 0;
        while (got < sizeof buf - 1) {
            const ssize_t n = read(port_pipe[0], buf + got, 1);
            if (n <= 0 || buf[got] == '\n') break;
            ++got;
        }
        close(port_pipe[0]);
        port = std::atoi(buf);
    }
    void queue(const char* what) const {
        const std::string line = std::string(what) + "\n";
        (void)!write(commands, line.data(), line.size());
        char ok[3];
        std::size_t got = 0;
        while (got < 3) {
            const ssize_t n = read(answers, ok + got, 3 - got);
            if (n <= 0) std::abort();
            got += static_cast<std::size_t>(n);
        }
    }
    void stop() {
        if (pid <= 0) return;
        close(commands);
        close(answers);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
};

MockChild g_mock;
fs::path g_home;
fs::path g_workspace;

// ---- the turn -----------------------------------------------------------------

// Receives the live events and keeps only their size.
class CountingHandle final : public AppHandle {
  public:
    void emit(std::string_view, std::string payload) override { bytes += payload.size(); }
    void emit_to(std::string_view, std::string_view, std::string) override {}
    std::size_t bytes = 0;
};

std::string base64_of_noise(std::size_t bytes, unsigned seed) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 random(seed);
    std::string out;
    out.reserve((bytes + 2) / 3 * 4);
    for (std::size_t i = 0; i < (bytes + 2) / 3 * 4; ++i)
        out += alphabet[random() & 63];
    return out;
}

turn::TurnPlan make_request(bool with_images) {
    auto r = mock::local_turn_request(
        "http://127.0.0.1:" + std::to_string(g_mock.port) + "/v1", g_workspace.string(),
        "Please read every file under src and tell me whether anything needs to change.");
    r.stream_id = "stream-bench";
    r.session_id = "session-bench";
    if (with_images) {
        protocol::AiConversationHistoryMessage user;
        user.role = "user";
        user.content = "Here are the screenshots of the layout.";
        for (int i = 0; i < kImages; ++i)
            user.images.push_back({"image/png", "data:image/png;base64," +
                                                    base64_of_noise(kImageBytes, static_cast<unsigned>(i))});
        protocol::AiConversationHistoryMessage assistant;
        assistant.role = "assistant";
        assistant.content = "I see ten screenshots.";
        r.history = {std::move(user), std::move(assistant)};
    }
    return r;
}

// One turn and its reply text; false when the turn failed.
bool run_turn(turn::TurnPlan request, std::size_t& reply_bytes) {
    CountingHandle handle;
    auto reply = turn::run_chat_turn(&handle, std::move(request), CancellationToken());
    if (!reply) {
        std::cerr << "turn failed: " << reply.message() << "\n";
        return false;
    }
    const std::string text = protocol::write_chat_response(turn::to_chat_response(std::move(*reply)));
    reply_bytes = text.size() + handle.bytes;
    return true;
}

void BM_TurnWithTextAndCalls(benchmark::State& state) {
    const turn::TurnPlan request = make_request(false);
    std::size_t bytes = 0;
    g_mock.queue("warm");
    if (!run_turn(request, bytes)) {
        state.SkipWithError("the warm-up turn failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        g_mock.queue("turn");
        // The turn takes its plan over, as the send task hands it; the copy
        // for each iteration is not the turn's work.
        turn::TurnPlan plan = request;
        state.ResumeTiming();
        if (!run_turn(std::move(plan), bytes)) {
            state.SkipWithError("the turn failed");
            return;
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_TurnWithTextAndCalls)->Unit(benchmark::kMillisecond)->MinTime(2.0);

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return -1;
}

int history_rss() {
    turn::TurnPlan request = make_request(true);
    g_mock.queue("loop");
    // The peak counts from here: the request itself (10 images) is held
    // before the turn starts at every commit alike.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = peak_rss_kib();
    std::size_t bytes = 0;
    if (!run_turn(std::move(request), bytes)) return 1;
    std::cout << "{\"peak_rss_kib\": " << peak_rss_kib() << ", \"rss_before_kib\": " << before
              << ", \"reply_bytes\": " << bytes << "}\n";
    return 0;
}

void make_workspace() {
    const fs::path base = fs::temp_directory_path() / ("turn-pass-bench-" + std::to_string(getpid()));
    g_home = base / "home";
    g_workspace = base / "workspace";
    fs::create_directories(g_home);
    fs::create_directories(g_workspace / "src");
    std::ofstream(g_workspace / "README.md") << "# Bench\n\nA small tree for the turn benchmark.\n";
    for (int i = 0; i < kLoopTurns; ++i)
        std::ofstream(g_workspace / file_name(i)) << "line one of file " << i << "\nline two\n";
    setenv("BRACKWEN_HOME", g_home.c_str(), 1);
    setenv("no_proxy", "127.0.0.1", 1);
    setenv("NO_PROXY", "127.0.0.1", 1);
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
}

}  // namespace

int main(int argc, char** argv) {
    // The child is forked before any thread exists.
    g_mock.start();
    make_workspace();
    int status = 0;
    if (argc > 1 && std::string(argv[1]) == "--history-rss") {
        status = history_rss();
    } else {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    g_mock.stop();
    fs::remove_all(g_home.parent_path());
    return status;
}
