#include "base/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "base/file_io.h"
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

// A name beside the target that no one else picks: hidden, unique per
// process, call and chance. The settings form keeps the whole name (the
// session store recognises its leftovers by it); the editing form bounds its
// length whatever the target's name.
std::string temp_name(const std::string& name, FinalLink final_link) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    const auto random = static_cast<unsigned long long>(rng() & 0xffffffffULL);
    char suffix[64];
    if (final_link == FinalLink::replace) {
        std::snprintf(suffix, sizeof suffix, ".brackwen-%d-%u-%08llx", static_cast<int>(::getpid()),
                      counter.fetch_add(1), random);
        return "." + name.substr(0, 64) + suffix;
    }
    std::snprintf(suffix, sizeof suffix, ".tmp-%d-%u-%08llx", static_cast<int>(::getpid()), counter.fetch_add(1),
                  random);
    return "." + name + suffix;
}

// Writes over the file itself: the fallback for workspace files whose folder
// takes no new files, and the way to write to a FIFO or device.
Status write_in_place(const fs::path& final_target, std::string_view bytes, WriteFailure* failure) {
    const int fd = ::open(final_target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(failure, WriteStep::open_target, errno);
    if (const int error_number = write_all(fd, bytes); error_number != 0) {
        ::close(fd);
        return fail(failure, WriteStep::write, error_number);
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd) != 0) {
        const int error_number = errno;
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
    // Where the new contents go: the folder, opened once so that every later
    // step is taken relative to it, and the final name in it.
    int folder_fd = -1;
    std::string name;
    struct stat old {};
    bool exists = false;
    fs::path final_target;
    if (options.final_link == FinalLink::follow) {
        int error_number = 0;
        if (!resolve_final_target(target, final_target, error_number))
            return fail(failure, WriteStep::resolve_target, error_number);
        exists = ::stat(final_target.c_str(), &old) == 0;
        if (exists) {
            // A target the caller may not write to is refused, even though
            // the folder would let us replace it.
            const int probe = ::open(final_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (probe < 0) return fail(failure, WriteStep::open_target, errno);
            ::close(probe);
            if (!S_ISREG(old.st_mode)) return write_in_place(final_target, bytes, failure);
        }
        fs::path folder = final_target.parent_path();
        if (folder.empty()) folder = ".";
        name = final_target.filename().native();
        folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder_fd < 0) return fail(failure, WriteStep::create_temp, errno);
    } else {
        name = target.filename().native();
        if (name.empty() || name == "." || name == "..") return fail(failure, WriteStep::open_target, EISDIR);
        fs::path folder = target.parent_path();
        if (folder.empty()) folder = ".";
        char real[PATH_MAX];
        if (::realpath(folder.c_str(), real) == nullptr) return fail(failure, WriteStep::resolve_target, errno);
        folder_fd = ::open(real, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder_fd < 0) return fail(failure, WriteStep::resolve_target, errno);
        if (::fstatat(folder_fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
            // A link or another special file is replaced and lends the new
            // file no mode or owner.
            exists = S_ISREG(old.st_mode);
            // A file without write bits is refused as a plain write to it
            // would be, also for root, whom the rename would let through.
            const int refusal = S_ISDIR(old.st_mode) ? EISDIR : exists && (old.st_mode & 0222) == 0 ? EACCES : 0;
            if (refusal != 0) {
                ::close(folder_fd);
                return fail(failure, WriteStep::open_target, refusal);
            }
        } else if (errno != ENOENT) {
            const int error_number = errno;
            ::close(folder_fd);
            return fail(failure, WriteStep::open_target, error_number);
        }
    }
    const auto done = [&](Status status) {
        ::close(folder_fd);
        return status;
    };

    mode_t mode;
    if (options.mode) {
        mode = *options.mode;
    } else if (exists) {
        mode = old.st_mode & 07777;
    } else {
        mode = options.place == FilePlace::user_directory ? 0600 : (0666 & ~current_umask());
    }

    const std::string temp = temp_name(name, options.final_link);
    const int fd = ::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int err = errno;
        if (options.final_link == FinalLink::follow && options.place == FilePlace::workspace && exists)
            return done(write_in_place(final_target, bytes, failure));
        return done(fail(failure, WriteStep::create_temp, err));
    }
    const auto abandon = [&](WriteStep step, int err, bool open) {
        if (open) ::close(fd);
        ::unlinkat(folder_fd, temp.c_str(), 0);
        return done(fail(failure, step, err));
    };

    if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Keep the owner when we may (as root); otherwise the file becomes ours.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) { /* not permitted: keep ours */
        }
    }
    if (::fchmod(fd, mode) != 0) return abandon(WriteStep::create_temp, errno, true);
    if (const int error = write_all(fd, bytes); error != 0) return abandon(WriteStep::write, error, true);
    if (::fsync(fd) != 0) return abandon(WriteStep::sync, errno, true);
    if (::close(fd) != 0 && errno != EINTR) return abandon(WriteStep::write, errno, false);
    if (::renameat(folder_fd, temp.c_str(), folder_fd, name.c_str()) != 0)
        return abandon(WriteStep::rename, errno, false);
    // Make the rename itself durable. The new contents are already in place,
    // so a folder that cannot be synced (some file systems refuse) is no
    // reason to report the save as failed.
    if (!options.sync_folder) return done(ok_status());
    const int sync_fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sync_fd >= 0) {
        ::fsync(sync_fd);
        ::close(sync_fd);
    }
    return done(ok_status());
}

}  // namespace brackwen
