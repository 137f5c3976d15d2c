#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brackwen {

// Appends "[LEVEL] - <unix seconds> <message>" to logs/debug.log of the user
// directory, and the same line to logs/sessions/<id>.log when the message
// carries a field "session=session-…". Levels other than exactly "DEBUG",
// "INFO", "WARN" and "ERROR" are written as "INFO"; every CR and LF of the
// message becomes one blank. Never fails towards the caller: a line that
// cannot be written is dropped.
void write_debug_log(std::string_view level, std::string_view message) noexcept;

// The message followed by "\nDebug log: " and the path of logs/debug.log as
// text; the message unchanged when no user directory resolves.
std::string with_debug_log_hint(std::string_view message);

// The id of the per-session copy named by a message: the leading run of
// [A-Za-z0-9_-] after "session=" in the first White_Space-separated token
// that begins with "session="; empty when that id does not begin with
// "session-" or is not longer than eight characters.
std::string session_log_id(std::string_view message);

// Appends `line` and a line feed to `file` with one write, creating missing
// folders (0700) and the file (0600). False when anything fails.
bool append_log_line(const std::filesystem::path& file, std::string_view line) noexcept;

}  // namespace brackwen
