/*
 * Opens, reads in pieces and saves text files, and turns the requests for that from JSON and the
 * replies into JSON. Opening a file up to the whole-file limit reads and decodes it at once; a
 * larger one goes through the chunk reader and comes back as its first chunk, marked read-only.
 * Chunk requests reach that same reader after their length is brought into range. Failures travel
 * as error results with a readable message. The only shared state is the start-up argument list,
 * which must be set before a workspace path can be found in it.
 */
#include "workspace/text_files.h"

#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <limits>
#include <mutex>

#include "base/clock.h"
#include "base/encoding/text_encoding.h"
#include "base/encoding/utf8.h"
#include "base/json/json_writer.h"
#include "base/os_error.h"
#include "workspace/file_paths.h"
#include "workspace/read_only_file.h"
#include "workspace/request_fields.h"
#include "workspace/text_read.h"

namespace brackwen::workspace {

namespace {

// Guards g_arguments; hold it for every access, including a plain copy.
std::mutex g_arguments_mutex;
std::vector<std::string> g_arguments;

// Lenient detection of a chunk cut out of a longer file: the encoding is
// judged without the characters cut at either end, then the whole chunk is
// decoded in it, so cut bytes become U+FFFD instead of turning a UTF-8 file
// into GBK.
Result<text::DecodedText> detect_chunk(std::string_view bytes, bool at_file_start) {
    // The first pass settles the encoding and also reports which bytes were left out at each end.
    // With none left out, its decoded text is already complete and is returned without a second
    // pass.
    auto partial = text::decode_partial_text_bytes(bytes);
    if (!partial) return std::move(partial).error();
    if (partial->leading.empty() && partial->trailing.empty()) return std::move(partial->decoded);
    return text::decode_text_chunk_with_encoding(bytes, partial->decoded.encoding, at_file_start);
}

}  // namespace

// The path is inspected first, and the size found there picks the branch: up to and including
// kWholeTextFileLimit the file is read whole, above it only the first chunk is.
Result<OpenedTextFile> open_file(std::string_view path) {
    struct stat st {};
    if (const int err = stat_path(path, st); err != 0)
        return make_error("Unable to inspect file: " + os_error_text(err));
    if (!S_ISREG(st.st_mode)) return make_error("Path is not a file");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    OpenedTextFile out;
    out.path = path_display_text(path);
    out.name = file_name_text(path);
    out.size = size;
    out.modified_ms = unix_ms(st.st_mtim);
    if (size <= kWholeTextFileLimit) {
        ReadOnlyFile file = open_read_only(path);
        if (!file.ok()) return make_error("Unable to read file: " + os_error_text(file.error));
        // The path was inspected before the open and may name something else by now, so the opened
        // descriptor is checked as well.
        if (!file.regular()) return make_error("Path is not a file");
        // Read once into a buffer that is never cleared first; the text is
        // then made from it in one pass (a copy for UTF-8, the decoding for
        // GBK).
        ReadBuffer buffer;
        auto filled = read_to_limit_into(file.fd.get(), size, kWholeTextFileLimit, buffer);
        if (!filled) return make_error("Unable to read file: " + filled.message());
        // Only the first *filled bytes hold file data; the rest of the buffer was never
        // initialised and must stay out of the view.
        auto decoded = text::decode_text_file_bytes(std::string_view(buffer.data(), *filled));
        if (!decoded) return std::move(decoded).error();
        out.contents = std::move(decoded->text);
        out.encoding = std::move(decoded->encoding);
        out.readonly = mode_is_readonly(st.st_mode);
        out.chunk_end = size;
        return out;
    }
    // No encoding is known yet, so it is detected from the chunk; the result carries it for later
    // chunk requests to pass back.
    auto chunk = read_text_file_chunk(path, 0, kDefaultChunkLength, std::nullopt);
    if (!chunk) return std::move(chunk).error();
    out.contents = std::move(chunk->contents);
    out.encoding = std::move(chunk->encoding);
    // Contents hold just a part of the file here, so this is set whatever the permission bits say;
    // the whole-file branch derives it from the mode.
    out.readonly = true;
    out.large_file = true;
    out.chunk_start = chunk->offset;
    out.chunk_end = chunk->chunk_end;
    return out;
}

// Reads one chunk by position. The buffer is allocated at the full length asked for, so callers
// must bound it first, as read_large_file_chunk and open_file do.
Result<LargeFileChunk> read_text_file_chunk(std::string_view path, std::uint64_t offset, std::uint64_t length,
                                            const std::optional<std::string>& encoding) {
    struct stat st {};
    if (const int err = stat_path(path, st); err != 0)
        return make_error("Unable to inspect large file: " + os_error_text(err));
    if (!S_ISREG(st.st_mode)) return make_error("Path is not a file");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // An offset past the end is no error: with size 100 and offset 150, start becomes 100, the
    // read normally returns 0 bytes, and the reply is empty with chunk_end 100 and eof true.
    const std::uint64_t start = std::min(offset, size);
    ReadOnlyFile file = open_read_only(path);
    if (!file.ok()) return make_error("Unable to open large file: " + os_error_text(file.error));
    if (!file.regular()) return make_error("Path is not a file");
    if (start > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return make_error("Unable to seek large file: " + os_error_text(EINVAL));
    std::string buffer(length, '\0');
    const long n = pread_once(file.fd.get(), buffer.data(), buffer.size(), start);
    if (n < 0) {
        // Saved at once, because later calls may overwrite errno before the message is built.
        const int err = errno;
        if (err == ESPIPE) return make_error("Unable to seek large file: " + os_error_text(err));
        return make_error("Unable to read large file chunk: " + os_error_text(err));
    }
    // A read near the end returns fewer bytes than asked; without the cut the zero padding would
    // be decoded as text.
    buffer.resize(static_cast<size_t>(n));
    file.fd.reset();
    // A byte order mark counts only at the start of the file; the same two bytes further in are
    // ordinary data. The test comes before decoding, so a given encoding does not bypass it.
    if (start == 0 && buffer.size() >= 2 &&
        ((buffer[0] == '\xFF' && buffer[1] == '\xFE') || (buffer[0] == '\xFE' && buffer[1] == '\xFF'))) {
        return make_error("UTF-16 files are not supported in large file mode");
    }
    // A given encoding skips detection, which keeps the chunks of one file consistent even where a
    // single chunk would be judged differently.
    auto decoded = encoding ? text::decode_text_chunk_with_encoding(buffer, *encoding, start == 0)
                            : detect_chunk(buffer, start == 0);
    if (!decoded) return std::move(decoded).error();
    LargeFileChunk chunk;
    chunk.path = path_display_text(path);
    chunk.contents = std::move(decoded->text);
    chunk.encoding = std::move(decoded->encoding);
    chunk.size = size;
    chunk.offset = start;
    // Counts raw bytes read, not decoded characters: offset 100 with 50 bytes read gives 150, the
    // offset at which the next chunk begins.
    chunk.chunk_end = start + static_cast<std::uint64_t>(n);
    chunk.eof = chunk.chunk_end >= size;
    return chunk;
}

Result<LargeFileChunk> read_large_file_chunk(const LargeFileChunkRequest& request) {
    std::uint64_t length = request.length.value_or(kDefaultChunkLength);
    // The cap is applied before the buffer is allocated. Zero is then raised to 1, so a caller
    // that follows chunk_end still moves forward instead of asking for the same offset forever.
    length = std::min(length, kMaxChunkLength);
    if (length == 0) length = 1;
    return read_text_file_chunk(request.path, request.offset, length, request.encoding);
}

Result<SavedFileInfo> save_file(const SaveFileRequest& request) {
    if (const auto parent = parent_path_text(request.path)) {
        struct stat parent_st {};
        if (stat_path(*parent, parent_st) != 0) return make_error("Parent directory does not exist");
    }
    // A C string ends at the first NUL, so such a path could name a different file; it is refused
    // before anything is saved.
    if (request.path.find('\0') != std::string::npos)
        return make_error("Unable to save file: " + os_error_text(EINVAL));
    // The view points into the request, which outlives the call below.
    const std::optional<std::string_view> encoding =
        request.encoding ? std::optional<std::string_view>(*request.encoding) : std::nullopt;
    if (auto saved = text::encode_text_for_save(request.path, request.contents, encoding); !saved)
        return std::move(saved).error();
    // Size and time are taken from the file after saving, since the encoded size can differ from
    // that of request.contents.
    struct stat st {};
    if (const int err = stat_path(request.path, st); err != 0)
        return make_error("Unable to inspect saved file: " + os_error_text(err));
    return SavedFileInfo{path_display_text(request.path), static_cast<std::uint64_t>(st.st_size),
                         unix_ms(st.st_mtim)};
}

void set_startup_arguments(std::vector<std::string> arguments) {
    const std::lock_guard lock(g_arguments_mutex);
    g_arguments = std::move(arguments);
}

std::string canonical_path_text(std::string_view path) {
    const std::string text(path);
    char resolved[PATH_MAX];
    // Falls back to the path as given when it cannot be resolved. The NUL test comes first because
    // realpath would see only the part before it.
    if (text.find('\0') == std::string::npos && ::realpath(text.c_str(), resolved) != nullptr)
        return utf8::decode_lossy(resolved);
    return utf8::decode_lossy(path);
}

// Returns the first argument that names an existing directory; others, such as options or plain
// files, are passed over. The list is copied under the lock so that no file system call runs while
// it is held.
std::optional<std::string> startup_workspace_path() {
    std::vector<std::string> arguments;
    {
        const std::lock_guard lock(g_arguments_mutex);
        arguments = g_arguments;
    }
    for (const auto& argument : arguments) {
        struct stat st {};
        if (stat_path(argument, st) == 0 && S_ISDIR(st.st_mode)) return canonical_path_text(argument);
    }
    return std::nullopt;
}

namespace {

// Text file replies can hold megabytes: written into one buffer made large
// enough at once, for the contents with every byte escaped as two (a text of
// line breaks; only control characters, written as six, make it grow).
std::string text_reply_buffer(std::string_view contents) {
    std::string out;
    // For 1000 bytes of contents this reserves 3024; the extra 1024 covers the keys and short
    // fields.
    out.reserve(2 * contents.size() + 1024);
    return out;
}

// An empty buffer means the object has not been opened yet, so this overload writes the brace. The
// number and flag overloads always write a comma, which is why a reply must begin with a text
// field.
void append_field(std::string& out, std::string_view name, std::string_view text) {
    out += out.empty() ? '{' : ',';
    json::append_escaped_string(out, name);
    out += ':';
    json::append_escaped_string(out, text);
}

void append_field(std::string& out, std::string_view name, std::uint64_t number) {
    out += ',';
    json::append_escaped_string(out, name);
    out += ':';
    out += std::to_string(number);
}

// A string literal passed as the value would pick this overload, since a pointer converts to bool
// before it converts to a string_view; pass text as a string or string_view.
void append_field(std::string& out, std::string_view name, bool flag) {
    out += ',';
    json::append_escaped_string(out, name);
    out += flag ? ":true" : ":false";
}

}  // namespace

std::string to_json_text(const OpenedTextFile& file) {
    std::string out = text_reply_buffer(file.contents);
    append_field(out, "path", file.path);
    append_field(out, "name", file.name);
    append_field(out, "contents", file.contents);
    append_field(out, "encoding", file.encoding);
    append_field(out, "size", file.size);
    append_field(out, "modified_ms", file.modified_ms);
    append_field(out, "readonly", file.readonly);
    append_field(out, "large_file", file.large_file);
    append_field(out, "chunk_start", file.chunk_start);
    append_field(out, "chunk_end", file.chunk_end);
    out += '}';
    return out;
}

std::string to_json_text(const SavedFileInfo& info) {
    json::JsonWriter w;
    w.begin_object()
        .field("path", info.path)
        .field("size", info.size)
        .field("modified_ms", info.modified_ms)
        .end_object();
    return std::move(w).text();
}

std::string to_json_text(const LargeFileChunk& chunk) {
    std::string out = text_reply_buffer(chunk.contents);
    append_field(out, "path", chunk.path);
    append_field(out, "contents", chunk.contents);
    append_field(out, "encoding", chunk.encoding);
    append_field(out, "size", chunk.size);
    append_field(out, "offset", chunk.offset);
    // This key is chunkEnd, while the OpenedTextFile reply spells it chunk_end; readers of the two
    // replies cannot share the name.
    append_field(out, "chunkEnd", chunk.chunk_end);
    append_field(out, "eof", chunk.eof);
    out += '}';
    return out;
}

// Fields are read in a fixed order and the first failure is returned, so a request with several
// bad fields reports just one of them.
Result<SaveFileRequest> read_save_file_request(const nlohmann::json& value) {
    auto fields = RequestFields::open(value, "struct SaveFileRequest", {"path", "contents", "encoding"}, true);
    if (!fields) return std::move(fields).error();
    SaveFileRequest request;
    auto path = fields->text("path");
    if (!path) return std::move(path).error();
    auto contents = fields->text("contents");
    if (!contents) return std::move(contents).error();
    auto encoding = fields->optional_text("encoding");
    if (!encoding) return std::move(encoding).error();
    return SaveFileRequest{std::move(*path), std::move(*contents), std::move(*encoding)};
}

Result<LargeFileChunkRequest> read_large_file_chunk_request(const nlohmann::json& value) {
    auto fields = RequestFields::open(value, "struct LargeFileChunkRequest",
                                      {"path", "offset", "length", "encoding"}, true);
    if (!fields) return std::move(fields).error();
    auto path = fields->text("path");
    if (!path) return std::move(path).error();
    auto offset = fields->unsigned_number("offset");
    if (!offset) return std::move(offset).error();
    // An absent length stays empty here; read_large_file_chunk supplies the default and the
    // bounds. The offset, by contrast, is read as a required field.
    auto length = fields->optional_unsigned("length");
    if (!length) return std::move(length).error();
    auto encoding = fields->optional_text("encoding");
    if (!encoding) return std::move(encoding).error();
    return LargeFileChunkRequest{std::move(*path), *offset, *length, std::move(*encoding)};
}

}  // namespace brackwen::workspace
