#include "agent/edits/text_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "base/atomic_file.h"
#include "base/encoding/text_encoding.h"
#include "base/os_error.h"

namespace brackwen::edits {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinkHops = 40;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the close's own failure.
    int close_checked() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
    }

  private:
    int fd_;
};

Status save_error(int error_number) {
    return make_error("Unable to save file: " + os_error_text(error_number));
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t chunk = bytes.size() > (1u << 30) ? (1u << 30) : bytes.size();
        const ssize_t n = ::write(fd, bytes.data(), chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// A name beside the target that no one else picks: hidden, bounded in length
// whatever the target's name, unique per process, call and chance.
std::string temp_name(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".brackwen-%d-%u-%08llx", static_cast<int>(::getpid()),
                  counter.fetch_add(1), static_cast<unsigned long long>(rng() & 0xffffffffULL));
    return "." + name.substr(0, 64) + suffix;
}

}  // namespace

Status save_text_file(const fs::path& target, std::string_view text, std::string_view encoding) {
    // Encoded before anything is opened: a text the encoding cannot hold
    // leaves the disk untouched.
    auto bytes = text::encode_text(text, encoding);
    if (!bytes) return std::move(bytes).error();

    const std::string name = target.filename().native();
    if (name.empty() || name == "." || name == "..") return save_error(EISDIR);
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    char real[PATH_MAX];
    if (::realpath(folder.c_str(), real) == nullptr) return save_error(errno);
    Fd dir(::open(real, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return save_error(errno);

    struct stat old {};
    bool exists = false;
    if (::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(old.st_mode)) return save_error(EISDIR);
        // A link that appeared after the caller resolved the path is replaced,
        // never followed; it lends the new file no mode or owner.
        exists = S_ISREG(old.st_mode);
        // A file without write bits is refused as a plain write to it would
        // be, also for root, whom the rename would let through.
        if (exists && (old.st_mode & 0222) == 0) return save_error(EACCES);
    } else if (errno != ENOENT) {
        return save_error(errno);
    }
    const mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~current_umask());

    const std::string temp = temp_name(name);
    Fd file(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return save_error(errno);
    const auto abandon = [&](int error_number) {
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return save_error(error_number);
    };
    if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Keep the owner where we may (as root); otherwise the file becomes ours.
        if (::fchown(file.get(), old.st_uid, old.st_gid) != 0) { /* not permitted */
        }
    }
    if (::fchmod(file.get(), mode) != 0) return abandon(errno);
    if (const int error = write_all(file.get(), *bytes); error != 0) return abandon(error);
    if (::fsync(file.get()) != 0) return abandon(errno);
    if (const int error = file.close_checked(); error != 0) return abandon(error);
    if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) return abandon(errno);
    // The new text is in place; a folder that refuses a sync is no failure.
    ::fsync(dir.get());
    return ok_status();
}

const TextFileWriter& default_text_file_writer() {
    static const TextFileWriter writer = save_text_file;
    return writer;
}

Result<fs::path> resolve_final_link(const fs::path& path) {
    fs::path current = path;
    for (int hop = 0;; ++hop) {
        const std::string name = current.filename().native();
        fs::path folder = current.parent_path();
        if (folder.empty()) folder = ".";
        char real[PATH_MAX];
        if (::realpath(folder.c_str(), real) == nullptr)
            return make_error("Unable to resolve path: " + last_os_error_text());
        const fs::path resolved = fs::path(real) / name;
        struct stat st {};
        if (name.empty() || ::lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return resolved;
        if (hop >= kMaxLinkHops) return make_error("Unable to resolve path: " + os_error_text(ELOOP));
        std::string link(PATH_MAX, '\0');
        const ssize_t length = ::readlink(resolved.c_str(), link.data(), link.size());
        if (length < 0) return make_error("Unable to resolve path: " + last_os_error_text());
        link.resize(static_cast<size_t>(length));
        current = link.starts_with('/') ? fs::path(link) : fs::path(real) / link;
    }
}

}  // namespace brackwen::edits
