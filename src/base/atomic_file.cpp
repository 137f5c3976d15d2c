#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <random>
#include <string>

#include "base/os_error.h"

namespace brackwen {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinkHops = 40;

Status fail(WriteFailure* out, WriteStep step, int error_number) {
    if (out) *out = WriteFailure{step, error_number};
    return make_error(os_error_text(error_number));
}

// Follows symbolic links to the file that is really written. A dangling
// link yields its (missing) final target, which the write then creates.
bool resolve_final_target(const fs::path& target, fs::path& final_target, int& error_number) {
    fs::path current = target;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                final_target = current;
                return true;
            }
            error_number = errno;
            return false;
        }
        if (!S_ISLNK(st.st_mode)) {
            final_target = current;
            return true;
        }
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t len = ::readlink(current.c_str(), link.data(), link.size());
        if (len < 0) {
            error_number = errno;
            return false;
        }
        link.resize(static_cast<size_t>(len));
        const fs::path next(link);
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    error_number = ELOOP;
    return false;
}

bool write_all(int fd, std::string_view bytes, int& error_number) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const size_t chunk = left > (1u << 30) ? (1u << 30) : left;
        const ssize_t n = ::write(fd, data, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_number = errno;
            return false;
        }
        if (n == 0) {
            error_number = EIO;
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

std::string temp_name(const fs::path& final_target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%08llx", static_cast<unsigned long long>(rng() & 0xffffffffULL));
    return "." + final_target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" + suffix;
}

// Writes over the file itself: the fallback for workspace files whose folder
// takes no new files, and the way to write to a FIFO or device.
Status write_in_place(const fs::path& final_target, std::string_view bytes, WriteFailure* failure) {
    const int fd = ::open(final_target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(failure, WriteStep::open_target, errno);
    int error_number = 0;
    if (!write_all(fd, bytes, error_number)) {
        ::close(fd);
        return fail(failure, WriteStep::write, error_number);
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd) != 0) {
        error_number = errno;
        ::close(fd);
        return fail(failure, WriteStep::sync, error_number);
    }
    if (::close(fd) != 0 && errno != EINTR) return fail(failure, WriteStep::write, errno);
    return ok_status();
}

}  // namespace

mode_t current_umask() {
    // /proc/self/status has it since Linux 4.7; reading umask() would have
    // to set it, which races with other threads creating files.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
            } catch (...) {
                break;
            }
        }
    }
    return 022;
}

Status write_file_atomically(const fs::path& target, std::string_view bytes,
                             const AtomicWriteOptions& options, WriteFailure* failure) {
    fs::path final_target;
    int error_number = 0;
    if (!resolve_final_target(target, final_target, error_number)) {
        return fail(failure, WriteStep::resolve_target, error_number);
    }

    struct stat old {};
    const bool exists = ::stat(final_target.c_str(), &old) == 0;
    if (exists) {
        // A target the caller may not write to is refused, even though the
        // folder would let us replace it.
        const int probe = ::open(final_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (probe < 0) return fail(failure, WriteStep::open_target, errno);
        ::close(probe);
        if (!S_ISREG(old.st_mode)) return write_in_place(final_target, bytes, failure);
    }

    fs::path folder = final_target.parent_path();
    if (folder.empty()) folder = ".";
    const fs::path temp = folder / temp_name(final_target);
    mode_t mode;
    if (options.mode) {
        mode = *options.mode;
    } else if (exists) {
        mode = old.st_mode & 07777;
    } else {
        mode = options.place == FilePlace::user_directory ? 0600 : (0666 & ~current_umask());
    }

    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        if (options.place == FilePlace::workspace && exists)
            return write_in_place(final_target, bytes, failure);
        return fail(failure, WriteStep::create_temp, err);
    }
    auto abandon = [&](WriteStep step, int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(failure, step, err);
    };

    if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Keep the owner when we may (as root); otherwise the file becomes ours.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) { /* not permitted: keep ours */
        }
    }
    if (::fchmod(fd, mode) != 0) return abandon(WriteStep::create_temp, errno);
    if (!write_all(fd, bytes, error_number)) return abandon(WriteStep::write, error_number);
    if (::fsync(fd) != 0) return abandon(WriteStep::sync, errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(failure, WriteStep::write, err);
    }
    if (::rename(temp.c_str(), final_target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(failure, WriteStep::rename, err);
    }
    // Make the rename itself durable. The new contents are already in place,
    // so a folder that cannot be synced (some file systems refuse) is no
    // reason to report the save as failed.
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return ok_status();
}

}  // namespace brackwen
