#include "workspace/text_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/encoding/text_encoding.h"
#include "base/encoding/utf8.h"
#include "base/huge_pages.h"
#include "base/os_error.h"
#include "workspace/byte_search.h"

namespace brackwen::workspace {

namespace {

std::string size_limit_message(std::uint64_t size) {
    return "File exceeds the 20 MiB workspace tool read limit (" + std::to_string(size) + " bytes)";
}

// Whether the raw bytes of a file can hold the ASCII `needle` once decoded.
bool may_hold_needle(std::string_view bytes, std::string_view needle, NeedleCase needle_case) {
    if (needle_case == NeedleCase::exact) return find_bytes(bytes, needle) != std::string_view::npos;
    return find_ascii_folded(bytes, needle) || may_decode_to_ascii_case_partner(bytes);
}

}  // namespace

void ReadBuffer::reserve(size_t size, size_t keep) {
    if (size <= capacity_) return;
    // Few, doubling steps: in a process with several threads every large
    // block given back costs each of them a TLB flush.
    constexpr size_t kFirst = 256 * 1024;
    const size_t grown = std::max({size, capacity_ * 2, kFirst});
    std::unique_ptr<char[]> bytes(new char[grown]);
    advise_huge_pages(bytes.get(), grown);
    if (keep > 0) std::memcpy(bytes.get(), bytes_.get(), keep);
    bytes_ = std::move(bytes);
    capacity_ = grown;
}

void ReadBuffer::shrink_to(size_t most) {
    if (capacity_ <= most) return;
    bytes_.reset();
    capacity_ = 0;
}

Result<size_t> read_to_limit_into(int fd, std::uint64_t size_hint, std::uint64_t limit, ReadBuffer& buffer) {
    // Never more than limit + 1 bytes, even into a larger buffer.
    const size_t most = static_cast<size_t>(limit) + 1;
    size_t room = static_cast<size_t>(std::min(size_hint, limit)) + 1;
    buffer.reserve(room, 0);
    size_t filled = 0;
    for (;;) {
        if (filled == room) {
            if (room >= most) break;
            room = static_cast<size_t>(std::min<std::uint64_t>(room * 2 + 4096, most));
            buffer.reserve(room, filled);
        }
        const ssize_t n = ::read(fd, buffer.data() + filled, room - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(last_os_error_text());
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
        if (filled > limit) break;
    }
    return filled;
}

Result<std::string> read_to_limit(int fd, std::uint64_t size_hint, std::uint64_t limit) {
    ReadBuffer buffer;
    auto filled = read_to_limit_into(fd, size_hint, limit, buffer);
    if (!filled) return std::move(filled).error();
    return std::string(buffer.data(), *filled);
}

namespace {

// Opens a file for a whole-text read: a regular file no larger than the limit.
Result<int> open_tool_text_file(const std::filesystem::path& path, std::string_view not_file_message,
                                std::uint64_t& size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return make_error("Unable to read file: " + last_os_error_text());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        std::string message = "Unable to inspect file: " + last_os_error_text();
        ::close(fd);
        return make_error(std::move(message));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return make_error(std::string(not_file_message));
    }
    size = static_cast<std::uint64_t>(st.st_size);
    if (size > kToolReadLimit) {
        ::close(fd);
        return make_error(size_limit_message(size));
    }
    return fd;
}

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

}  // namespace

Result<ToolTextFile> read_tool_text_file(const std::filesystem::path& path,
                                         std::string_view not_file_message) {
    std::uint64_t size = 0;
    auto fd = open_tool_text_file(path, not_file_message, size);
    if (!fd) return std::move(fd).error();
    const FdCloser closer{*fd};
    auto read = read_to_limit(*fd, size, kToolReadLimit);
    if (!read) return make_error("Unable to read file: " + read.message());
    std::string& bytes = *read;
    // The file grew after it was inspected: still no more than the limit.
    if (bytes.size() > kToolReadLimit) return make_error(size_limit_message(bytes.size()));

    auto decoded = text::decode_text_file_bytes(std::move(bytes));
    if (!decoded) return std::move(decoded).error();
    ToolTextFile out;
    out.text = std::move(decoded->text);
    out.encoding = std::move(decoded->encoding);
    out.size = size;
    return out;
}

Result<ToolTextView> read_tool_text_view(const std::filesystem::path& path, std::string_view not_file_message,
                                         ReadBuffer& buffer, std::string_view needle,
                                         NeedleCase needle_case) {
    std::uint64_t size = 0;
    auto fd = open_tool_text_file(path, not_file_message, size);
    if (!fd) return std::move(fd).error();
    const FdCloser closer{*fd};
    auto filled = read_to_limit_into(*fd, size, kToolReadLimit, buffer);
    if (!filled) return make_error("Unable to read file: " + filled.message());
    if (*filled > kToolReadLimit) return make_error(size_limit_message(*filled));

    const std::string_view bytes(buffer.data(), *filled);
    ToolTextView out;
    if (!needle.empty() && is_ascii(needle) && !may_hold_needle(bytes, needle, needle_case)) return out;
    // Plain UTF-8 needs no decoding; a byte order mark is cut off by it.
    if (!bytes.starts_with("\xEF\xBB\xBF") && utf8::is_valid(bytes)) {
        out.text = bytes;
        return out;
    }
    auto decoded = text::decode_text_file_bytes(bytes);
    if (!decoded) return std::move(decoded).error();
    out.decoded = std::move(decoded->text);
    out.text = out.decoded;
    return out;
}

}  // namespace brackwen::workspace
