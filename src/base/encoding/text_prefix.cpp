#include "base/encoding/text_prefix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "base/encoding/gbk.h"
#include "base/encoding/utf8.h"
#include "base/os_error.h"

namespace brackwen::text {

namespace {

constexpr std::size_t kPieceBytes = std::size_t{1} << 16;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

class FileHandle {
  public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Appends up to `count` bytes to `out`; a short count only at the end of the
// file. Returns the bytes added or the cause of a read failure.
Result<std::size_t> read_piece(int fd, std::string& out, std::size_t count) {
    const std::size_t start = out.size();
    out.resize(start + count);
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t n = ::read(fd, out.data() + start + filled, count - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            out.resize(start);
            return make_error("Unable to read file: " + os_error_text(err));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    out.resize(start + filled);
    return filled;
}

// Keeps the first `keep` characters of the text fed to it and counts all.
class PrefixSink {
  public:
    PrefixSink(TextFilePrefix& out, std::size_t keep) : out_(out), keep_(keep) {}

    void add(std::string_view utf8_text) {
        std::size_t i = 0;
        if (out_.total_chars < keep_) {
            std::uint64_t chars = out_.total_chars;
            while (i < utf8_text.size()) {
                const bool lead = (static_cast<unsigned char>(utf8_text[i]) & 0xC0) != 0x80;
                if (lead) {
                    if (chars == keep_) break;
                    ++chars;
                }
                ++i;
            }
            out_.text.append(utf8_text.substr(0, i));
            out_.total_chars = chars;
        }
        for (; i < utf8_text.size(); ++i) {
            if ((static_cast<unsigned char>(utf8_text[i]) & 0xC0) != 0x80) ++out_.total_chars;
        }
    }

  private:
    TextFilePrefix& out_;
    std::size_t keep_;
};

// Length of the longest start of `bytes` made of whole GBK sequences: one
// byte below 0x81 or 0xFF, four when the second byte is a digit, else two.
// It agrees with the decoder on well-formed text, so each piece it cuts
// decodes as it would inside the whole.
std::size_t whole_gbk_sequences(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 1;
        if (lead >= 0x81 && lead != 0xFF) {
            if (i + 1 >= bytes.size()) break;
            const auto second = static_cast<unsigned char>(bytes[i + 1]);
            length = (second >= 0x30 && second <= 0x39) ? 4 : 2;
        }
        if (i + length > bytes.size()) break;
        i += length;
    }
    return i;
}

// The UTF-8 reading: the result, a failure, or nothing when the file is not
// UTF-8 (and has no mark), so it must be read as GBK.
Result<std::optional<TextFilePrefix>> read_utf8(int fd, std::size_t keep) {
    TextFilePrefix out;
    PrefixSink sink(out, keep);
    std::string buffer;
    auto first = read_piece(fd, buffer, kPieceBytes);
    if (!first) return std::move(first).error();
    if (buffer.size() >= 2 && (buffer.starts_with("\xFF\xFE") || buffer.starts_with("\xFE\xFF"))) {
        return make_error("UTF-16 files are not supported in this milestone");
    }
    const bool marked = buffer.starts_with(kBom);
    out.encoding = marked ? "utf-8-bom" : "utf-8";
    if (marked) buffer.erase(0, kBom.size());
    bool at_end = *first < kPieceBytes;
    std::size_t consumed = 0;  // bytes of the text (after the mark) already checked
    while (true) {
        const std::size_t usable =
            at_end ? buffer.size() : buffer.size() - utf8::incomplete_suffix_length(buffer);
        const std::string_view piece(buffer.data(), usable);
        if (auto bad = utf8::find_invalid(piece)) {
            if (!marked) return std::optional<TextFilePrefix>{};
            bad->valid_up_to += consumed;
            return make_error("File is not valid UTF-8: " + utf8::describe(*bad));
        }
        sink.add(piece);
        consumed += usable;
        buffer.erase(0, usable);
        if (at_end) break;
        auto more = read_piece(fd, buffer, kPieceBytes);
        if (!more) return std::move(more).error();
        at_end = *more < kPieceBytes;
    }
    return std::optional<TextFilePrefix>{std::move(out)};
}

Result<TextFilePrefix> read_gbk(int fd, std::size_t keep) {
    if (::lseek(fd, 0, SEEK_SET) < 0) return make_error("Unable to read file: " + last_os_error_text());
    TextFilePrefix out;
    out.encoding = "gbk";
    PrefixSink sink(out, keep);
    std::string buffer;
    std::string decoded;
    bool at_end = false;
    while (!at_end) {
        auto more = read_piece(fd, buffer, kPieceBytes);
        if (!more) return std::move(more).error();
        at_end = *more < kPieceBytes;
        const std::size_t usable = at_end ? buffer.size() : whole_gbk_sequences(buffer);
        decoded.clear();
        if (!gbk::decode_strict(std::string_view(buffer.data(), usable), decoded)) {
            return make_error("File is not valid UTF-8 or GBK text");
        }
        sink.add(decoded);
        buffer.erase(0, usable);
    }
    return out;
}

}  // namespace

Result<TextFilePrefix> read_text_file_prefix(const std::filesystem::path& path, std::size_t keep_chars) {
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return make_error("Unable to read file: " + last_os_error_text());
    auto utf8_result = read_utf8(file.get(), keep_chars);
    if (!utf8_result) return std::move(utf8_result).error();
    if (utf8_result->has_value()) return std::move(**utf8_result);
    return read_gbk(file.get(), keep_chars);
}

}  // namespace brackwen::text
