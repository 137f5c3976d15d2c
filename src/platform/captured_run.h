#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/stop_signal.h"

namespace brackwen::platform {

// Bytes of each output stream that a run keeps; the rest is read and dropped
// so that the child never blocks on a full pipe.
inline constexpr std::size_t kCommandOutputCap = 20000;
// Size of one read from an output pipe.
inline constexpr std::size_t kCommandReadChunk = 8192;
// Exit code reported for a process that the runner stopped.
inline constexpr int kStoppedExitCode = 1;
// How long a run waits for the end of its output streams once the session
// is gone. A grandchild that started a session of its own escapes the kill
// and may hold the pipes open; the run returns anyway and the daemon lives.
inline constexpr std::chrono::milliseconds kEscapedOutputGrace{100};
// The environment variable that holds the provider key; children never see it.
inline constexpr std::string_view kProviderKeyVariable = "BRACKWEN_AI_API_KEY";

// Extra environment entries of a run, by name.
using CommandEnvironment = std::map<std::string, std::string>;

// The program a name starts: each absolute directory of `path_variable`
// (split at ":", empty and relative entries skipped) in order, the name as
// given, the first regular file that may be executed. A name with a "/" is
// returned unchanged. Nothing when no directory holds it: the name is never
// looked up relative to the working folder.
std::optional<std::string> resolve_program_path(std::string_view name, std::string_view path_variable);
// The same with this process's PATH.
std::optional<std::string> resolve_program_path(std::string_view name);

// The environment a child gets: this process's, with `extra` set over it and
// without the provider key.
std::vector<std::string> child_environment(const CommandEnvironment& extra);

// How a captured run treats its output streams.
struct CaptureLimits {
    std::size_t keep = kCommandOutputCap;  // bytes kept per stream
    std::size_t fail_above = 0;            // a stream longer than this stops the run (0: no limit)
};

// The raw outcome of a captured run.
struct CapturedRun {
    std::string out;
    std::string err;
    bool out_truncated = false;
    bool err_truncated = false;
    bool too_large = false;  // a stream passed CaptureLimits::fail_above; the run was stopped
    int exit_code = 0;       // the exit code, 128 + signal, or 1 when stopped
    bool stopped = false;    // the runner stopped it (time-out, cancellation, size)
    bool timed_out = false;
    bool cancelled = false;
    std::uint64_t duration_ms = 0;
};

// How starting or watching a captured run failed.
struct CaptureFailure {
    enum class Step { start, poll, wait } step = Step::start;
    int error_number = 0;
};

// Starts `program` (absolute) with `args` in a session of its own and
// watches it in one poll loop over both pipes, its exit and the stop signal,
// until it ends, the time-out passes (none when empty) or a stop is
// requested. At the end the whole session is killed and the leader reaped;
// the output streams are read to their end or for at most
// kEscapedOutputGrace after that. Blocks the calling thread, which must stay
// alive meanwhile.
std::variant<CapturedRun, CaptureFailure> run_captured(
    const std::string& program, const std::vector<std::string>& args,
    const std::filesystem::path& working_directory, const std::vector<std::string>& environment,
    std::optional<std::chrono::seconds> timeout, const StopSignal* cancel, const CaptureLimits& limits = {});

}  // namespace brackwen::platform
