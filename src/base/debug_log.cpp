#include "base/debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/clock.h"
#include "base/path_text.h"
#include "base/unicode.h"
#include "base/user_dir.h"

namespace brackwen {

namespace {

std::string_view normalize_level(std::string_view level) {
    if (level == "DEBUG" || level == "INFO" || level == "WARN" || level == "ERROR") return level;
    return "INFO";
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

namespace {

// Writes `buffer` with one write: concurrent appenders' lines stay whole.
bool write_line(int fd, std::string_view line) {
    std::string buffer;
    buffer.reserve(line.size() + 1);
    buffer.append(line);
    buffer.push_back('\n');
    ssize_t written;
    do {
        written = ::write(fd, buffer.data(), buffer.size());
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(buffer.size());
}

int open_log_file(const std::filesystem::path& file) {
    if (!create_private_directories(file.parent_path())) return -1;
    return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

// The main log stays open from one line to the next. A line goes to the
// open file only while the path still names it; a log that was moved away,
// removed or replaced is opened (and created) afresh, as for a first line.
class OpenDebugLog {
  public:
    bool append(const std::filesystem::path& file, std::string_view line) {
        std::lock_guard lock(mutex_);
        if (fd_ >= 0 && !still_named(file)) {
            ::close(fd_);
            fd_ = -1;
        }
        if (fd_ < 0) {
            const int fd = open_log_file(file);
            if (fd < 0) return false;
            struct stat st {};
            if (::fstat(fd, &st) != 0) {
                const bool wrote = write_line(fd, line);
                ::close(fd);
                return wrote;
            }
            fd_ = fd;
            path_ = file.native();
            device_ = st.st_dev;
            inode_ = st.st_ino;
        }
        return write_line(fd_, line);
    }

  private:
    bool still_named(const std::filesystem::path& file) const {
        if (file.native() != path_) return false;
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
    }

    std::mutex mutex_;
    int fd_ = -1;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace

bool append_log_line(const std::filesystem::path& file, std::string_view line) noexcept {
    try {
        const int fd = open_log_file(file);
        if (fd < 0) return false;
        const bool wrote = write_line(fd, line);
        ::close(fd);
        return wrote;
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
        line.append(std::to_string(static_cast<long long>(unix_now_seconds())));
        line.push_back(' ');
        const size_t message_start = line.size();
        line.append(message);
        for (const char line_break : {'\r', '\n'}) {
            for (size_t i = line.find(line_break, message_start); i != std::string::npos;
                 i = line.find(line_break, i + 1))
                line[i] = ' ';
        }
        // Never destroyed, so that lines written while the program ends
        // still find it.
        static OpenDebugLog& main_log = *new OpenDebugLog;
        if (!main_log.append(user_paths::debug_log_file(*home), line)) return;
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
