/*
 * Appends one-line records to logs/debug.log under the user directory and, when a message names a
 * session, the same record to that session's own file. The directory is looked up in the
 * environment on each call; without one a write is dropped and an error message goes out without
 * its log hint. One mutex covers both appends, so threads of this process cannot interleave them.
 */
#include "agent/provider/provider_debug_log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>

namespace brackwen::provider {

// Interim writer until the user directory's debug log is shared by every
// subsystem: same file, same line shape, same session copy.
namespace {

std::optional<std::filesystem::path> user_dir() {
    for (const char* name : {"BRACKWEN_HOME"}) {
        if (const char* v = std::getenv(name); v && *v) return std::filesystem::path(v);
    }
    if (const char* v = std::getenv("USERPROFILE"); v && *v) return std::filesystem::path(v) / ".brackwen";
    if (const char* v = std::getenv("HOME"); v && *v) return std::filesystem::path(v) / ".brackwen";
    return std::nullopt;
}

std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}

// File errors stay silent: a failed directory creation ends in `ec`, and a failed open drops the
// line.
void append_line(const std::filesystem::path& file, const std::string& line) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (FILE* f = std::fopen(file.c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

}  // namespace

void provider_write_debug_log(std::string_view level, std::string_view message) {
    const auto dir = user_dir();
    if (!dir) return;
    std::string lvl(level);
    if (lvl != "DEBUG" && lvl != "INFO" && lvl != "WARN" && lvl != "ERROR") lvl = "INFO";
    std::string msg(message);
    // Line breaks become spaces so that one message stays one record.
    for (char& c : msg) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    const std::string line = "[" + lvl + "] - " + std::to_string(std::time(nullptr)) + " " + msg + "\n";
    std::lock_guard lock(log_mutex());
    append_line(*dir / "logs" / "debug.log", line);
    const auto at = msg.find("session=");
    if (at != std::string::npos) {
        // 8 is the length of "session=": from "x session=session-7 message=m" the id is
        // "session-7".
        const auto start = at + 8;
        const auto end = msg.find(' ', start);
        const std::string id = msg.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The id becomes a file name, so it needs text after its "session-" prefix and may hold
        // neither '/' nor "..".
        if (id.starts_with("session-") && id.size() > 8 && id.find('/') == std::string::npos &&
            id.find("..") == std::string::npos) {
            append_line(*dir / "logs" / "sessions" / (id + ".log"), line);
        }
    }
}

std::string provider_with_debug_log_hint(std::string message) {
    const auto dir = user_dir();
    if (!dir) return message;
    return message + "\nDebug log: " + (*dir / "logs" / "debug.log").string();
}

}  // namespace brackwen::provider
