#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brackwen::workspace {

// Whole-file text reads of the agent tools stop at this size.
inline constexpr std::uint64_t kToolReadLimit = 20971520;

// "File exceeds the 20 MiB workspace tool read limit ({size} bytes)".
std::string tool_read_limit_message(std::uint64_t size);

// A byte buffer for reads: it only ever grows, and room it gains is never
// cleared first, since a read overwrites it anyway. Reading file after file
// into one buffer neither allocates nor touches memory twice.
class ReadBuffer {
  public:
    ReadBuffer() = default;
    // A buffer for one read: its first room is what that read asks for,
    // not the first step of a buffer kept for many files.
    struct OneRead {};
    explicit ReadBuffer(OneRead) : one_read_(true) {}

    char* data() { return bytes_.get(); }
    size_t capacity() const { return capacity_; }
    // Room for at least `size` bytes; the first `keep` bytes stay.
    void reserve(size_t size, size_t keep);
    // Lets the memory go when it is larger than `most`.
    void shrink_to(size_t most);

  private:
    std::unique_ptr<char[]> bytes_;
    size_t capacity_ = 0;
    bool one_read_ = false;
};

// Reads an open file to its end, but never more than `limit` + 1 bytes, so a
// file that grew past the limit after it was inspected is noticed. The
// buffer starts at `size_hint` + 1. The failure is the system's cause.
Result<std::string> read_to_limit(int fd, std::uint64_t size_hint, std::uint64_t limit);

// The same into a caller's buffer. Returns the number of bytes read.
Result<size_t> read_to_limit_into(int fd, std::uint64_t size_hint, std::uint64_t limit, ReadBuffer& buffer);

// What read_bounded_regular_file found. A file named by someone else
// (a project, a plugin) is opened without blocking, so a FIFO or device
// cannot hold the caller, and read only when fstat shows a regular file.
struct BoundedFileRead {
    enum class Step { none, open, inspect, read };
    Step failed_step = Step::none;
    int error = 0;           // the errno of a failed open or inspect
    std::string read_cause;  // the system's cause of a failed read
    bool directory = false;  // not regular, and a folder
    bool regular = false;    // read (or found too large) only when true
    bool too_large = false;  // longer than the limit, by fstat or while read; nothing kept
    std::uint64_t size = 0;  // the length fstat reported
    timespec modified{};     // the modification time fstat reported
};

// Reads a regular file whole into `bytes` (cleared first; its capacity is
// kept, so one string can serve file after file), never more than `limit`
// bytes: a longer file, also one that grew after fstat, leaves `bytes` empty.
BoundedFileRead read_bounded_regular_file(const std::filesystem::path& path, std::uint64_t limit,
                                          std::string& bytes);

struct ToolTextFile {
    std::string text;
    std::string encoding;    // "utf-8", "utf-8-bom" or "gbk"
    std::uint64_t size = 0;  // as the file system reported it before reading
};

// Reads and decodes a whole text file for a tool. The file is opened
// non-blocking and must be a regular file (`not_file_message` otherwise), so
// a FIFO cannot hold the turn; files above 20 MiB fail with "File exceeds
// the 20 MiB workspace tool read limit ({} bytes)".
Result<ToolTextFile> read_tool_text_file(const std::filesystem::path& path,
                                         std::string_view not_file_message);

// The text of a file read by read_tool_text_view: a view into the caller's
// read buffer for plain UTF-8, or into `decoded` when the bytes needed
// decoding (a byte order mark, GBK).
struct ToolTextView {
    std::string_view text;
    std::string decoded;

    ToolTextView() = default;
    // A moved view points into its own decoded text: a short one is kept
    // inside the string object itself and moves with it.
    ToolTextView(ToolTextView&& other) noexcept { *this = std::move(other); }
    ToolTextView& operator=(ToolTextView&& other) noexcept {
        const bool own = other.text.data() == other.decoded.data();
        decoded = std::move(other.decoded);
        text = own ? std::string_view(decoded) : other.text;
        return *this;
    }
};

// How read_tool_text_view tests a needle on the raw bytes.
enum class NeedleCase : std::uint8_t {
    exact,
    // The needle is lower-cased, and the search lower-cases the text.
    ignored,
};

// Reads and checks a file exactly like read_tool_text_file (the same errors
// and decoding), for callers that look at many files and keep none of them:
// the search tools. With a `needle` of ASCII bytes, a file whose raw bytes
// cannot hold it gives an empty text without being validated or decoded:
// ASCII text decodes to itself in every accepted encoding, so such a file
// cannot hold it either way. Ignoring case, a file is only passed over when
// it also holds nothing that could decode to a character whose lower case
// is ASCII, or when it lacks a long enough stretch of the needle that no
// such character can stand in for. A needle with other bytes is not
// checked.
Result<ToolTextView> read_tool_text_view(const std::filesystem::path& path, std::string_view not_file_message,
                                         ReadBuffer& buffer, std::string_view needle = {},
                                         NeedleCase needle_case = NeedleCase::exact);
// The same for a path held as text, as a walk names its files: the path is
// used as it is, without the split into components a std::filesystem::path
// makes when it is built.
Result<ToolTextView> read_tool_text_view(const std::string& path, std::string_view not_file_message,
                                         ReadBuffer& buffer, std::string_view needle = {},
                                         NeedleCase needle_case = NeedleCase::exact);

// A test of a file's bytes as read, before they are validated or decoded,
// that rules out a file only when no text its bytes can decode to holds
// what is looked for. Large files are tested piece by piece as they are
// read, each piece beginning with the last reach() - 1 bytes of the one
// before (at least three), so that a sequence the test looks for is never
// cut in two.
class RawBytesTest {
  public:
    virtual ~RawBytesTest() = default;
    // The longest byte sequence the test looks for.
    virtual size_t reach() const = 0;
    // A new file begins.
    virtual void start() = 0;
    // The next piece: true as soon as the file may hold a match.
    virtual bool may_match_piece(std::string_view piece) = 0;
    // After the last piece, none of which said so: whether the file may
    // hold a match after all (a test of several sequences that each piece
    // holds only some of).
    virtual bool may_match_after_pieces() = 0;
    // A whole file in one: by default a file of one piece.
    virtual bool may_match_whole(std::string_view bytes);
};

// The same read with a test of the raw bytes in place of a needle: a file
// the test rules out gives an empty text without being validated or decoded.
Result<ToolTextView> read_tool_text_view(const std::filesystem::path& path, std::string_view not_file_message,
                                         ReadBuffer& buffer, RawBytesTest& may_match);
Result<ToolTextView> read_tool_text_view(const std::string& path, std::string_view not_file_message,
                                         ReadBuffer& buffer, RawBytesTest& may_match);

}  // namespace brackwen::workspace
