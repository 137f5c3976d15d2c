#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/captured_run.h"

namespace brackwen {
class CancellationToken;
}

namespace brackwen::tools {

inline constexpr std::string_view kNotExecutableHint =
    " On Linux, os error 8 usually means the resolved file is a script without a #! line or a program built for another platform. Run it through its interpreter instead, for example `python3 script.py`.";

// The outcome of one run of a tool process.
struct ToolProcessResult {
    std::string stdout_text;
    std::string stderr_text;
    std::optional<std::int32_t> exit_code;
    std::uint64_t duration_ms = 0;
    bool success = false;
    bool timed_out = false;
    bool cancelled = false;
    bool stdout_truncated = false;
    bool stderr_truncated = false;
};

// Runs one approved command: fails with "AI generation cancelled" when the
// token is already set, with the start, poll or wait messages; otherwise
// returns the run's result (a time-out or cancellation is no failure).
Result<ToolProcessResult> spawn_tool_process(std::string_view command, const std::vector<std::string>& args,
                                             const std::filesystem::path& working_directory,
                                             const platform::CommandEnvironment& environment,
                                             std::uint32_t timeout_seconds, const CancellationToken* cancel);

}  // namespace brackwen::tools
