#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brackwen::cli {

// The fixed program name of failure and completion lines, and of the usage
// when the first argument gives no usable file name.
inline constexpr std::string_view kProgramName = "brackwen-agent-cli";

// The parsed command line. Values are kept as given; blankness is judged on
// the trimmed text, and the workspace and message are trimmed when taken.
struct CliOptions {
    std::optional<std::string> workspace;
    std::optional<std::string> message;
    std::optional<std::string> require_file;
    std::optional<std::string> events_json;
    std::vector<std::string> expected_texts;
    bool english = false;
    bool help = false;
};

// The file name of the program's first argument, or the fixed name when the
// argument is absent, is not UTF-8 or does not end in a plain file name.
std::string program_name_from_argv0(const char* argv0);

// "Usage: {program} --workspace <path> --message <text> [...]".
std::string usage_text(std::string_view program);

// The lines of the help that name providers.json of the user directory
// resolved now (nothing is created), and the settings to fill in.
std::string settings_help_text();

// Parses the arguments after the program's own path. Failures carry the
// whole text of the failure line (usage included where it belongs).
Result<CliOptions> parse_cli_arguments(const std::vector<std::string>& args, std::string_view program);

// The trimmed value, or "{option} is required\n\n{usage}".
Result<std::string> require_option_value(const std::optional<std::string>& value, std::string_view option,
                                         std::string_view usage);

}  // namespace brackwen::cli
