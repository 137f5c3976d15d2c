#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "cli/headless_turn.h"

namespace brackwen::cli {

using TurnRunner =
    std::function<Result<HeadlessTurnResult>(const protocol::AiChatRequest&, const CancellationToken&)>;

// Write all of the text to file descriptor 1 or 2; false on any failure
// (a closed pipe included, since SIGPIPE is ignored).
bool write_standard_output(std::string_view text);
bool write_standard_error(std::string_view text);

// What the run shares with the program around it: the token that only a
// signal sets, and the gates the signal handling needs.
struct CliRuntime {
    CancellationToken token;
    TurnRunner turn = run_headless_turn;
    // Called just before the turn starts and right after it returns.
    std::function<void()> turn_started = [] {};
    std::function<void()> turn_finished = [] {};
    // Asked before the first byte of output or of the events file; false
    // when the run was interrupted, and nothing may be written any more.
    std::function<bool()> may_write = [] { return true; };
    // Where the lines go; false when the write failed.
    std::function<bool(std::string_view)> write_stdout = write_standard_output;
    std::function<bool(std::string_view)> write_stderr = write_standard_error;
};

// "{prefix}-{Unix time in milliseconds}"; a clock before 1970 gives 0.
std::string make_timestamped_id(const std::string& prefix);

// The whole run; returns the exit status (0 or 1). `args` are the arguments
// after the program's path; `argv0` is that path (may be null).
int cli_main(const char* argv0, const std::vector<std::string>& args, CliRuntime& runtime);

}  // namespace brackwen::cli
