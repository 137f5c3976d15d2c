/*
 * Reads whole files and writes whole buffers through POSIX calls, turning errno into results.
 * read_utf8_file adds validation on top of read_file_bytes, and the two path checks differ in
 * whether they follow links.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/encoding/utf8.h"
#include "base/os_error.h"

namespace brackwen {

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // errno is copied at once, before another call can overwrite it.
        const int err = errno;
        return make_error(err == ENOENT ? ErrorKind::not_found : ErrorKind::other, os_error_text(err));
    }
    struct stat st {};
    std::string data;
    // The size is only a hint for the reservation. Reading goes on to end of file, so a file that
    // grows, or one that reports size 0, is still read to its end.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        data.reserve(static_cast<size_t>(st.st_size));
    }
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may set errno itself.
            const int err = errno;
            ::close(fd);
            return make_error(os_error_text(err));
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // One write of at most 1 GiB: larger counts are cut short anyway.
        const size_t chunk = bytes.size() > (1u << 30) ? (1u << 30) : bytes.size();
        const ssize_t n = ::write(fd, bytes.data(), chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Without this, a write that accepts nothing would repeat forever, as the view would never
        // shrink.
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return bytes;
    if (!utf8::is_valid(*bytes)) return make_error("stream did not contain valid UTF-8");
    return bytes;
}

bool path_exists(const std::filesystem::path& path) noexcept {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool path_is_missing(const std::filesystem::path& path) noexcept {
    struct stat st {};
    // lstat does not follow links, so a dangling link is not missing here although path_exists
    // returns false for it. Other errors, such as a denied directory, also give false, because
    // they do not prove absence.
    if (::lstat(path.c_str(), &st) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace brackwen
