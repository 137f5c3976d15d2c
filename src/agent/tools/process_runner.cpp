/*
 * Runs one command to completion and turns the platform's outcome into either a tool result or an
 * error message. The program name is resolved first, the captured run follows, and a failure is
 * worded by the step that failed. A timed-out or cancelled run is still a result, told apart by
 * its flags.
 */
#include "agent/tools/process_runner.h"

#include <cerrno>

#include "base/cancel.h"
#include "base/encoding/utf8.h"
#include "base/os_error.h"

namespace brackwen::tools {

using platform::CapturedRun;
using platform::CaptureFailure;

Result<ToolProcessResult> spawn_tool_process(std::string_view command, const std::vector<std::string>& args,
                                             const std::filesystem::path& working_directory,
                                             const platform::CommandEnvironment& environment,
                                             std::uint32_t timeout_seconds, const CancellationToken* cancel) {
    // Checked before the program is resolved, so a call that is already cancelled starts no
    // process.
    if (cancel != nullptr && cancel->is_cancelled()) return cancelled_error();
    const std::string command_text(command);
    const std::optional<std::string> resolved = platform::resolve_program_path(command);

    // An unresolved name becomes a start failure with ENOENT, so it gets its message from the same
    // branch as a real failed start.
    std::variant<CapturedRun, CaptureFailure> outcome =
        resolved
            ? platform::run_captured(*resolved, args, working_directory,
                                     platform::child_environment(environment),
                                     std::chrono::seconds(timeout_seconds), cancel)
            : std::variant<CapturedRun, CaptureFailure>(CaptureFailure{CaptureFailure::Step::start, ENOENT});

    if (const auto* failure = std::get_if<CaptureFailure>(&outcome)) {
        const std::string cause = os_error_text(failure->error_number);
        switch (failure->step) {
            case CaptureFailure::Step::start: {
                // The resolved path is named only when it differs from the command as given.
                std::string message =
                    resolved && *resolved != command_text
                        ? "Unable to start command `" + command_text + "` via `" + *resolved + "`: " + cause
                        : "Unable to start command `" + command_text + "`: " + cause;
                if (failure->error_number == ENOEXEC) message += kNotExecutableHint;
                return make_error(std::move(message));
            }
            case CaptureFailure::Step::poll:
                return make_error("Unable to poll command `" + command_text + "`: " + cause);
            case CaptureFailure::Step::wait:
                return make_error("Unable to wait for terminated command `" + command_text + "`: " + cause);
        }
    }
    auto& run = std::get<CapturedRun>(outcome);
    ToolProcessResult result;
    // Program output can be any bytes, so it is decoded to UTF-8 text here.
    result.stdout_text = utf8::decode_lossy(run.out);
    result.stderr_text = utf8::decode_lossy(run.err);
    result.stdout_truncated = run.out_truncated;
    result.stderr_truncated = run.err_truncated;
    result.exit_code = run.exit_code;
    result.timed_out = run.timed_out;
    result.cancelled = run.cancelled;
    // An absent exit code compares unequal to 0, so such a run is no success; neither is a stopped
    // run that exited with 0.
    result.success = run.exit_code == 0 && !run.stopped;
    result.duration_ms = run.duration_ms;
    return result;
}

}  // namespace brackwen::tools
