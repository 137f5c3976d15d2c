/*
 * Opens, inspects and reads files through the system calls, handing failures back as errno values:
 * in the result record, as the return value, or for pread_once in errno itself.
 */
#include "workspace/read_only_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace brackwen::workspace {

ReadOnlyFile open_read_only(std::string_view path) {
    ReadOnlyFile file;
    // The view need not end in a NUL, which c_str() supplies for the system call.
    const std::string text(path);
    // A NUL inside the name fails here with EINVAL, as the system would.
    if (text.find('\0') != std::string::npos) {
        file.failed_step = ReadOnlyFile::Step::open;
        file.error = EINVAL;
        return file;
    }
    file.fd = UniqueFd(::open(text.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.fd.valid()) {
        file.failed_step = ReadOnlyFile::Step::open;
        file.error = errno;
        return file;
    }
    // Asking the descriptor and not the path keeps `st` true to the opened file even if its name
    // is replaced meanwhile. On failure `fd` stays open in the result, so callers go by ok().
    if (::fstat(file.fd.get(), &file.st) != 0) {
        file.failed_step = ReadOnlyFile::Step::inspect;
        file.error = errno;
    }
    return file;
}

int stat_path(std::string_view path, struct stat& st) {
    const std::string text(path);
    if (text.find('\0') != std::string::npos) return EINVAL;
    return ::stat(text.c_str(), &st) == 0 ? 0 : errno;
}

int lstat_path(std::string_view path, struct stat& st) {
    const std::string text(path);
    if (text.find('\0') != std::string::npos) return EINVAL;
    return ::lstat(text.c_str(), &st) == 0 ? 0 : errno;
}

long pread_once(int fd, char* buffer, std::size_t length, std::uint64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, length, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace brackwen::workspace
