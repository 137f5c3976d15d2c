#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// Helpers that every native build integration shares: optional inputs, the
// workspace-relative check of a project path, and the record of one finished
// external process with the decoding of its output.
namespace brackwen::core::build {

// Optional text trimmed of Unicode White_Space at both ends; absent stays
// absent and a text with nothing left becomes absent.
std::optional<std::string> trim_optional_text(const std::optional<std::string>& text);

// True when `path` is workspace-relative: split at "/" and "\", it is not
// absolute, does not start with a separator, has no "X:" first component
// and no ".." component. "." components are allowed.
bool is_workspace_relative_text(std::string_view path);

// The components of `path` split at "/" and "\", without empty ones.
std::vector<std::string_view> split_path_components(std::string_view path);

// How a request reader names a JSON value that has the wrong type:
// `string "x"`, `integer `1``, `boolean `true``, "null", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);
// A request field that must be a string, else "invalid type: …, expected a
// string".
Result<std::string> required_json_text(const nlohmann::json& value);
// A request field that may be null (absent) or a string.
Result<std::optional<std::string>> optional_json_text(const nlohmann::json& value);

// One finished external process.
struct ProcessRunResult {
    std::string program;
    std::vector<std::string> args;
    std::string cwd;
    std::optional<int> exit_code;
    bool success = false;
    std::string stdout_text;
    std::string stderr_text;
};

// The reply form: keys in declared order (program, args, cwd, exitCode,
// success, stdout, stderr); invalid UTF-8 written as U+FFFD.
std::string to_json_text(const ProcessRunResult& result);

// The value form: a JSON object whose members sort by key when written
// (args, cwd, exitCode, program, stderr, stdout, success).
nlohmann::json process_run_result_to_value(const ProcessRunResult& result);

// Captured output as text: the lenient text decoding (UTF-8, or GBK), and
// where that refuses the bytes (a UTF-16 mark), UTF-8 with every invalid
// sequence replaced by U+FFFD. Never fails.
std::string decode_process_output(std::string_view bytes);

// Appended once to an output that was cut at its cap.
inline constexpr std::string_view kOutputTruncatedNote = "\n[output truncated after 16 MiB]";
// Bytes of each output stream or log a build keeps.
inline constexpr std::size_t kBuildOutputCap = std::size_t{16} * 1024 * 1024;

}  // namespace brackwen::core::build
