#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brackwen::testing {

struct ProcessSpec {
    std::string program;            // path, or a name looked up in PATH
    std::vector<std::string> args;  // without argv[0]
    std::optional<std::string> cwd;
    // Variables to set (a value) or remove (nullopt) on top of this process's
    // environment; `clear_env` starts from an empty one instead.
    std::map<std::string, std::optional<std::string>> env;
    bool clear_env = false;
    std::string stdin_data;
    std::chrono::milliseconds timeout{30000};
    // Called once, right after the start, with the child's pid (for tests
    // that signal the program while it runs; start a thread there).
    std::function<void(pid_t)> on_started = {};
};

struct ProcessOutcome {
    int exit_code = -1;  // -1 when killed by a signal
    int signal = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
    std::string spawn_error;  // set when the program could not be started
};

// Starts a program in its own process group, feeds it standard input,
// captures both outputs and kills the whole group after the time-out.
ProcessOutcome run_process(const ProcessSpec& spec);

}  // namespace brackwen::testing
