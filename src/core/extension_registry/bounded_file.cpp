#include "core/extension_registry/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "base/file_io.h"
#include "base/os_error.h"
#include "base/unique_fd.h"
#include "workspace/text_read.h"

namespace brackwen::core {

Status read_bounded_regular_file_into(const std::filesystem::path& path, std::uint64_t limit,
                                      BoundedFile& file) {
    const auto read = workspace::read_bounded_regular_file(path, limit, file.bytes);
    file.size = read.size;
    file.too_large = read.too_large;
    using Step = workspace::BoundedFileRead::Step;
    if (read.failed_step == Step::open || read.failed_step == Step::inspect)
        return make_error(os_error_text(read.error));
    if (read.failed_step == Step::read) return make_error(read.read_cause);
    if (read.directory) return make_error(os_error_text(EISDIR));
    if (!read.regular) return make_error("not a regular file");
    return {};
}

Result<BoundedFile> read_bounded_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
    BoundedFile file;
    BRACKWEN_TRY_STATUS(read_bounded_regular_file_into(path, limit, file));
    return file;
}

Status copy_bounded_regular_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                 std::uint64_t limit) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (in < 0) return make_error(last_os_error_text());
    const UniqueFd in_closer{in};
    struct stat st {};
    if (::fstat(in, &st) != 0) return make_error(last_os_error_text());
    if (!S_ISREG(st.st_mode)) return make_error("not a regular file");
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) return make_error(last_os_error_text());
    UniqueFd out_closer{out};
    char buffer[65536];
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(last_os_error_text());
        }
        if (n == 0) break;
        copied += static_cast<std::uint64_t>(n);
        if (copied > limit) return make_error("file grew past its inspected size");
        if (const int error = write_all(out, std::string_view(buffer, static_cast<std::size_t>(n))); error != 0)
            return make_error(os_error_text(error));
    }
    // Closed here, so that a failing close (a full disk seen late) fails
    // the copy.
    if (::close(out_closer.release()) != 0) return make_error(last_os_error_text());
    return {};
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    // The kernel resolves the path once when it is opened as a bare
    // reference, and the descriptor's link in /proc names the result. The
    // library's form asks for every leading part of the path again, one call
    // per component, and a plugin listing resolves a dozen paths per plugin.
    if (const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC); fd >= 0) {
        char resolved[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), resolved, sizeof resolved);
        struct stat st {};
        const bool unlinked = ::fstat(fd, &st) == 0 && st.st_nlink == 0;
        ::close(fd);
        if (length > 0 && length < static_cast<ssize_t>(sizeof resolved) && resolved[0] == '/' && !unlinked)
            return std::filesystem::path(std::string(resolved, static_cast<std::size_t>(length)));
    }
    // A path that does not resolve, and one the descriptor cannot name
    // (no /proc, too long for the buffer, removed meanwhile so that its link
    // reads "... (deleted)"), goes through the library, whose failure texts
    // callers show.
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return make_error(os_error_text(ec.value()));
    return canonical;
}

}  // namespace brackwen::core
