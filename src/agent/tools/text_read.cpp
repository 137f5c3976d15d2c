/*
 * Loads a regular file whole and turns its bytes into text, holding it to a size limit both before
 * and after the read. One descriptor is opened and inspected, its size is handed as a hint to a
 * bounded read loop, and the bytes that come back are decoded. The loop reports only the system's
 * cause, to which its caller adds the message prefix.
 */
#include "agent/tools/text_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/encoding/text_encoding.h"
#include "base/os_error.h"

namespace brackwen::tools {

namespace {

std::string size_limit_message(std::uint64_t size) {
    return "File exceeds the 20 MiB workspace tool read limit (" + std::to_string(size) + " bytes)";
}

}  // namespace

Result<std::string> read_to_limit(int fd, std::uint64_t size_hint, std::uint64_t limit) {
    std::string bytes;
    // The spare byte lets a file that matches its hint end without growing the buffer: with a hint
    // of 100 the buffer is 101, a read fills 100, and the next one returns 0.
    bytes.resize(static_cast<size_t>(std::min(size_hint, limit)) + 1);
    size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // A full buffer of limit + 1 bytes already proves the file too large, so the rest
            // stays unread.
            if (bytes.size() > limit) break;
            bytes.resize(static_cast<size_t>(std::min<std::uint64_t>(bytes.size() * 2 + 4096, limit + 1)));
        }
        // The room passed is never zero, because a full buffer was grown or ended the loop above;
        // a result of 0 therefore means end of file.
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(last_os_error_text());
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

Result<ToolTextFile> read_tool_text_file(const std::filesystem::path& path,
                                         std::string_view not_file_message) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return make_error("Unable to read file: " + last_os_error_text());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Inspecting the descriptor and not the path ties the type and size checks to the very file
    // that is read.
    if (::fstat(fd, &st) != 0) return make_error("Unable to inspect file: " + last_os_error_text());
    if (!S_ISREG(st.st_mode)) return make_error(std::string(not_file_message));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kToolReadLimit) return make_error(size_limit_message(size));

    auto read = read_to_limit(fd, size, kToolReadLimit);
    if (!read) return make_error("Unable to read file: " + read.message());
    std::string& bytes = *read;
    const size_t filled = bytes.size();
    // The file grew after it was inspected: still no more than the limit.
    if (filled > kToolReadLimit) return make_error(size_limit_message(filled));

    auto decoded = text::decode_text_file_bytes(bytes);
    if (!decoded) return std::move(decoded).error();
    ToolTextFile out;
    out.text = std::move(decoded->text);
    out.encoding = std::move(decoded->encoding);
    out.size = size;
    return out;
}

}  // namespace brackwen::tools
