#include "workspace/text_read.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/encoding/text_encoding.h"
#include "base/encoding/utf8.h"
#include "base/huge_pages.h"
#include "base/os_error.h"
#include "base/unique_fd.h"
#include "workspace/byte_search.h"
#include "workspace/ordered_search.h"
#include "workspace/read_only_file.h"

namespace brackwen::workspace {

std::string tool_read_limit_message(std::uint64_t size) {
    return "File exceeds the 20 MiB workspace tool read limit (" + std::to_string(size) + " bytes)";
}

namespace {

// The longest stretch of the lower-case ASCII `needle` without an "i", "k"
// or "s": the letters that a character beyond ASCII may turn into or fold
// with (U+0130 lower-cases to "i" and a combining dot, the Kelvin sign to
// "k", and U+017F folds with "s"). Every other character of a lower-cased
// text that is ASCII was an ASCII byte of the file's bytes, in UTF-8 and GBK
// alike, and lower-casing maps each character to at least one: where the
// lower-cased text holds the needle, the file's bytes hold this stretch with
// ASCII case folded. Empty when there is no such stretch of at least
// kLeastAnchor characters: a shorter one is in most files anyway, so the
// second look for it would cost more than it saves.
constexpr size_t kLeastAnchor = 4;

std::string_view folded_anchor(std::string_view needle) {
    std::string_view best;
    size_t start = 0;
    for (size_t at = 0; at <= needle.size(); ++at) {
        if (at < needle.size() && needle[at] != 'i' && needle[at] != 'k' && needle[at] != 's') continue;
        if (at - start > best.size()) best = needle.substr(start, at - start);
        start = at + 1;
    }
    return best.size() >= kLeastAnchor ? best : std::string_view{};
}

// The needle as a test of raw bytes: each piece on its own decides.
class NeedleTest final : public RawBytesTest {
  public:
    NeedleTest(std::string_view needle, NeedleCase needle_case)
        : needle_(needle),
          case_(needle_case),
          anchor_(needle_case == NeedleCase::ignored ? folded_anchor(needle) : std::string_view{}) {}
    // Ignoring case, a match may take up to four bytes for each character
    // of the needle (a GBK four-byte sequence): a piece then holds the whole
    // of any match that ends in it, the characters beyond ASCII and the
    // anchor both.
    size_t reach() const override { return case_ == NeedleCase::exact ? needle_.size() : 4 * needle_.size(); }
    void start() override {}
    bool may_match_piece(std::string_view piece) override {
        if (case_ == NeedleCase::exact) return find_bytes(piece, needle_) != std::string_view::npos;
        // A needle without those letters is its own anchor.
        if (anchor_.size() == needle_.size()) return find_ascii_folded(piece, needle_);
        // The needle with ASCII case folded, or something that could decode
        // to a character beyond ASCII whose lower case is ASCII; only then
        // a second look, for the anchor, which a file with such characters
        // and no anchor cannot match either.
        if (!find_ascii_folded_or_raw_partner(piece, needle_)) return false;
        return anchor_.empty() || find_ascii_folded(piece, anchor_);
    }
    bool may_match_after_pieces() override { return false; }

  private:
    std::string_view needle_;
    NeedleCase case_;
    std::string_view anchor_;
};

// Files from this size on are first tested piece by piece for the needle.
// A piece is tested right after it is read, while it is still in the
// processor's cache, and the next one is read over it: a file without the
// needle, the usual case, never takes more memory than a piece. Only a file
// that may hold it is then read whole.
constexpr size_t kTestedPiece = 128 * 1024;

// Reads the open file to its end (at most limit + 1 bytes in all), piece by
// piece into the front of `buffer`, each piece tested together with the
// last bytes of the one before: as many as the test's longest sequence has,
// less one, and at least three, so that no sequence it looks for (a
// four-byte one among them) is cut in two. True as soon as the test says
// the file may hold a match; `total` is what was read until then.
Result<bool> test_pieces(int fd, RawBytesTest& test, ReadBuffer& buffer, std::uint64_t& total) {
    const size_t overlap = std::max<size_t>(test.reach(), 4) - 1;
    test.start();
    buffer.reserve(kTestedPiece + overlap, 0);
    size_t kept = 0;
    total = 0;
    for (;;) {
        const size_t asked =
            static_cast<size_t>(std::min<std::uint64_t>(kTestedPiece, kToolReadLimit + 1 - total));
        const ssize_t n = ::read(fd, buffer.data() + kept, asked);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(last_os_error_text());
        }
        if (n == 0) return test.may_match_after_pieces();
        total += static_cast<std::uint64_t>(n);
        const size_t held = kept + static_cast<size_t>(n);
        if (test.may_match_piece(std::string_view(buffer.data(), held))) return true;
        if (total > kToolReadLimit) return false;
        kept = std::min(overlap, held);
        std::memmove(buffer.data(), buffer.data() + held - kept, kept);
    }
}

}  // namespace

void ReadBuffer::reserve(size_t size, size_t keep) {
    if (size <= capacity_) return;
    // Few, doubling steps: in a process with several threads every large
    // block given back costs each of them a TLB flush.
    constexpr size_t kFirst = 256 * 1024;
    const size_t grown = one_read_ && capacity_ == 0 ? size : std::max({size, capacity_ * 2, kFirst});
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

namespace {

// Maps the pages of a large fresh buffer in one call rather than one fault
// per page as it is filled (a fault costs far more than the copy into the
// page). Best effort: kernels without MADV_POPULATE_WRITE leave the pages to
// be faulted in as before.
void populate_pages(char* data, size_t size) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
    if (size >= 64 * kPage && end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

// A string as the read loop's buffer: it grows by resizing, which keeps its
// first bytes and its capacity. New room is mapped before it is zeroed.
struct StringReadBuffer {
    std::string& bytes;
    char* data() { return bytes.data(); }
    void reserve(size_t size, size_t) {
        if (bytes.size() >= size) return;
        if (bytes.capacity() < size) {
            bytes.reserve(size);
            populate_pages(bytes.data(), bytes.capacity());
        }
        bytes.resize(size);
    }
};

template <typename Buffer>
Result<size_t> read_to_limit_loop(int fd, std::uint64_t size_hint, std::uint64_t limit, Buffer& buffer) {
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
        const size_t asked = room - filled;
        const ssize_t n = ::read(fd, buffer.data() + filled, asked);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(last_os_error_text());
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
        if (filled > limit) break;
        // A regular file reads short only at its end: one that ends where
        // it was inspected to end needs no further read to say so.
        if (static_cast<size_t>(n) < asked && filled == size_hint) break;
    }
    return filled;
}

}  // namespace

Result<size_t> read_to_limit_into(int fd, std::uint64_t size_hint, std::uint64_t limit, ReadBuffer& buffer) {
    return read_to_limit_loop(fd, size_hint, limit, buffer);
}

BoundedFileRead read_bounded_regular_file(const std::filesystem::path& path, std::uint64_t limit,
                                          std::string& bytes) {
    bytes.clear();
    BoundedFileRead out;
    ReadOnlyFile file = open_read_only(path.native());
    if (!file.ok()) {
        out.failed_step = file.failed_step == ReadOnlyFile::Step::open ? BoundedFileRead::Step::open
                                                                       : BoundedFileRead::Step::inspect;
        out.error = file.error;
        return out;
    }
    out.directory = S_ISDIR(file.st.st_mode);
    out.regular = file.regular();
    if (!out.regular) return out;
    out.size = static_cast<std::uint64_t>(file.st.st_size);
    out.modified = file.st.st_mtim;
    if (out.size > limit) {
        out.too_large = true;
        return out;
    }
    StringReadBuffer buffer{bytes};
    auto filled = read_to_limit_loop(file.fd.get(), out.size, limit, buffer);
    if (!filled) {
        out.failed_step = BoundedFileRead::Step::read;
        out.read_cause = filled.message();
    }
    bytes.resize(filled ? *filled : 0);
    if (filled && *filled > limit) {
        out.too_large = true;
        bytes.clear();
    }
    return out;
}

Result<std::string> read_to_limit(int fd, std::uint64_t size_hint, std::uint64_t limit) {
    ReadBuffer buffer{ReadBuffer::OneRead{}};
    auto filled = read_to_limit_into(fd, size_hint, limit, buffer);
    if (!filled) return std::move(filled).error();
    return std::string(buffer.data(), *filled);
}

namespace {

// Opens a file for a whole-text read: a regular file no larger than the limit.
Result<int> open_tool_text_file(const char* path, std::string_view not_file_message, std::uint64_t& size) {
    const int fd = open_search_file(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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
        return make_error(tool_read_limit_message(size));
    }
    return fd;
}

}  // namespace

Result<ToolTextFile> read_tool_text_file(const std::filesystem::path& path,
                                         std::string_view not_file_message) {
    std::uint64_t size = 0;
    auto fd = open_tool_text_file(path.c_str(), not_file_message, size);
    if (!fd) return std::move(fd).error();
    const UniqueFd closer{*fd};
    auto read = read_to_limit(*fd, size, kToolReadLimit);
    if (!read) return make_error("Unable to read file: " + read.message());
    std::string& bytes = *read;
    // The file grew after it was inspected: still no more than the limit.
    if (bytes.size() > kToolReadLimit) return make_error(tool_read_limit_message(bytes.size()));

    auto decoded = text::decode_text_file_bytes(std::move(bytes));
    if (!decoded) return std::move(decoded).error();
    ToolTextFile out;
    out.text = std::move(decoded->text);
    out.encoding = std::move(decoded->encoding);
    out.size = size;
    return out;
}

namespace {

Result<ToolTextView> read_text_view(const char* path, std::string_view not_file_message, ReadBuffer& buffer,
                                    RawBytesTest* test) {
    std::uint64_t size = 0;
    auto fd = open_tool_text_file(path, not_file_message, size);
    if (!fd) return std::move(fd).error();
    const UniqueFd closer{*fd};
    if (test != nullptr && size >= kTestedPiece) {
        std::uint64_t total = 0;
        auto may_hold = test_pieces(*fd, *test, buffer, total);
        if (!may_hold) return make_error("Unable to read file: " + may_hold.message());
        if (!*may_hold) {
            if (total > kToolReadLimit) return make_error(tool_read_limit_message(total));
            return ToolTextView{};
        }
        // It may: the whole text is read again from the start.
        if (::lseek(*fd, 0, SEEK_SET) != 0) return make_error("Unable to read file: " + last_os_error_text());
    }
    auto filled = read_to_limit_into(*fd, size, kToolReadLimit, buffer);
    if (!filled) return make_error("Unable to read file: " + filled.message());
    if (*filled > kToolReadLimit) return make_error(tool_read_limit_message(*filled));

    const std::string_view bytes(buffer.data(), *filled);
    ToolTextView out;
    if (test != nullptr && size < kTestedPiece && !test->may_match_whole(bytes)) return out;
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

Result<ToolTextView> read_needle_view(const char* path, std::string_view not_file_message, ReadBuffer& buffer,
                                      std::string_view needle, NeedleCase needle_case) {
    if (needle.empty() || !is_ascii(needle)) return read_text_view(path, not_file_message, buffer, nullptr);
    NeedleTest test(needle, needle_case);
    return read_text_view(path, not_file_message, buffer, &test);
}

}  // namespace

Result<ToolTextView> read_tool_text_view(const std::filesystem::path& path, std::string_view not_file_message,
                                         ReadBuffer& buffer, std::string_view needle,
                                         NeedleCase needle_case) {
    return read_needle_view(path.c_str(), not_file_message, buffer, needle, needle_case);
}

Result<ToolTextView> read_tool_text_view(const std::string& path, std::string_view not_file_message,
                                         ReadBuffer& buffer, std::string_view needle,
                                         NeedleCase needle_case) {
    return read_needle_view(path.c_str(), not_file_message, buffer, needle, needle_case);
}

Result<ToolTextView> read_tool_text_view(const std::filesystem::path& path, std::string_view not_file_message,
                                         ReadBuffer& buffer, RawBytesTest& may_match) {
    return read_text_view(path.c_str(), not_file_message, buffer, &may_match);
}

Result<ToolTextView> read_tool_text_view(const std::string& path, std::string_view not_file_message,
                                         ReadBuffer& buffer, RawBytesTest& may_match) {
    return read_text_view(path.c_str(), not_file_message, buffer, &may_match);
}

bool RawBytesTest::may_match_whole(std::string_view bytes) {
    start();
    return may_match_piece(bytes) || may_match_after_pieces();
}

}  // namespace brackwen::workspace
