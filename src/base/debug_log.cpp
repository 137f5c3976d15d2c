#include "base/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/path_text.h"
#include "base/unicode.h"
#include "base/user_dir.h"

namespace brackwen {

namespace {

std::string_view normalize_level(std::string_view level) {
    if (level == "DEBUG" || level == "INFO" || level == "WARN" || level == "ERROR") return level;
    return "INFO";
}

long long unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<long long>(seconds);
}

bool is_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string session_log_id(std::string_view message) {
    static constexpr std::string_view kField = "session=";
    // An id is only found where the text holds "session=session-"; most
    // lines (request summaries of kilobytes among them) do not, and are
    // not split into words at all.
    if (message.find("session=session-") == std::string_view::npos) return {};
    for (const std::string_view token : split_white_space(message)) {
        if (token.substr(0, kField.size()) != kField) continue;
        std::string_view rest = token.substr(kField.size());
        size_t n = 0;
        while (n < rest.size() && is_id_char(rest[n]))
            ++n;
        const std::string_view id = rest.substr(0, n);
        if (id.size() > 8 && id.substr(0, 8) == "session-") return std::string(id);
        return {};  // only the first "session=" token counts
    }
    return {};
}

bool append_log_line(const std::filesystem::path& file, std::string_view line) noexcept {
    try {
        if (!create_private_directories(file.parent_path())) return false;
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        std::string buffer;
        buffer.reserve(line.size() + 1);
        buffer.append(line);
        buffer.push_back('\n');
        // One write per line keeps concurrent appenders' lines whole.
        ssize_t written;
        do {
            written = ::write(fd, buffer.data(), buffer.size());
        } while (written < 0 && errno == EINTR);
        ::close(fd);
        return written == static_cast<ssize_t>(buffer.size());
    } catch (...) {
        return false;
    }
}

void write_debug_log(std::string_view level, std::string_view message) noexcept {
    try {
        const auto home = resolve_user_directory();
        if (!home) return;
        std::string line = "[";
        line.append(normalize_level(level));
        line.append("] - ");
        line.append(std::to_string(unix_seconds()));
        line.push_back(' ');
        const size_t message_start = line.size();
        line.append(message);
        for (size_t i = message_start; i < line.size(); ++i) {
            if (line[i] == '\r' || line[i] == '\n') line[i] = ' ';
        }
        if (!append_log_line(user_paths::debug_log_file(*home), line)) return;
        const std::string id = session_log_id(message);
        if (id.empty()) return;
        append_log_line(user_paths::session_logs_dir(*home) / (id + ".log"), line);
    } catch (...) {
        // Logging never disturbs the caller.
    }
}

std::string with_debug_log_hint(std::string_view message) {
    const auto home = resolve_user_directory();
    if (!home) return std::string(message);
    std::string out(message);
    out.append("\nDebug log: ");
    out.append(path_to_text(user_paths::debug_log_file(*home)));
    return out;
}

}  // namespace brackwen
