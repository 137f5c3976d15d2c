/*
 * Opens PDF files for display and saves pictures that arrive as base64, either to a PNG path named
 * by the request or beside a Markdown document under a fresh name. The request readers turn JSON
 * into request structs, the open and save functions check and carry them out, and the to_json_text
 * functions write two of the replies. Both save functions check type, decoded size and signature
 * before they write the picture. Failures come back as a Result whose message names the step that
 * failed.
 */
#include "workspace/binary_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/json/json_writer.h"
#include "base/os_error.h"
#include "workspace/file_paths.h"
#include "workspace/image_file.h"
#include "workspace/path_helpers.h"
#include "workspace/read_only_file.h"
#include "workspace/request_fields.h"
#include "workspace/text_read.h"

namespace brackwen::workspace {

namespace {

constexpr int kMaxNameCandidates = 1000;

// Writes all of `bytes` to `fd`: 0 or an errno.
int write_fully(int fd, std::string_view bytes) {
    // One write may take only part of the data: if 4 of 10 bytes go out, the view shrinks to the
    // last 6 and the loop goes on. Empty input returns 0 without a system call.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // A signal that interrupts the call before it wrote anything is no failure; the same
            // bytes are tried again.
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// Creates the first free name among image-T.ext, image-T-1.ext, ...,
// image-T-999.ext in `folder` and writes the picture to it. A name taken by
// anything (a dangling link included) moves on to the next; a failed write
// removes the file it created.
Result<std::string> store_new_picture(const std::string& folder, std::string_view extension,
                                      std::string_view bytes, const UnixMsClock& clock) {
    // The clock is read once, so all candidate names share one stamp and differ only in their
    // suffix.
    auto now = clock();
    if (!now) return make_error("Unable to generate clipboard image name: " + now.message());
    const std::string stamp = std::to_string(*now);
    for (int n = 0; n < kMaxNameCandidates; ++n) {
        std::string name = "image-" + stamp;
        if (n > 0) name += "-" + std::to_string(n);
        name += ".";
        name += extension;
        const std::string path = join_path(folder, name);
        // `c_str()` ends at the first NUL, so a path with one inside would create a file under a
        // shortened name.
        if (path.find('\0') != std::string::npos)
            return make_error("Unable to save clipboard image: " + os_error_text(EINVAL));
        // O_CREAT with O_EXCL tests and claims the name in one step, so two savers with the same
        // stamp cannot get the same file.
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return make_error("Unable to save clipboard image: " + last_os_error_text());
        }
        int err = write_fully(fd.get(), bytes);
        // `release` gives up ownership, so the UniqueFd does not close the descriptor a second
        // time. Close can report a write error that came late; it counts only if the writing
        // itself succeeded, so the first error is the one told.
        if (::close(fd.release()) != 0 && err == 0) err = errno;
        if (err != 0) {
            ::unlink(path.c_str());
            return make_error("Unable to save clipboard image: " + os_error_text(err));
        }
        return path;
    }
    return make_error("Unable to generate a unique clipboard image name");
}

}  // namespace

Result<std::uint64_t> system_unix_ms() {
    const std::uint64_t ms = unix_now_ms();
    // Zero is taken as a failure, not as a time.
    if (ms == 0) return make_error("system time is before the Unix epoch");
    return ms;
}

// The cheap checks on type, extension and size come first, so an unsuitable path is refused before
// its content is read. The whole file is then held in memory, first as bytes and then also as
// base64.
Result<OpenedPdfFile> open_pdf_file(std::string_view path) {
    struct stat st {};
    if (const int err = stat_path(path, st); err != 0)
        return make_error("Unable to inspect PDF file: " + os_error_text(err));
    if (!S_ISREG(st.st_mode)) return make_error("Path is not a file");
    if (lowercase_extension(path) != "pdf") return make_error("Path is not a PDF file");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kPdfSizeLimit) return make_error("PDF file exceeds the 256 MiB size limit");
    ReadOnlyFile file = open_read_only(path);
    if (!file.ok()) return make_error("Unable to read PDF file: " + os_error_text(file.error));
    // Asked again of the opened file, since the path may have come to name something else after
    // the first check.
    if (!file.regular()) return make_error("Path is not a file");
    auto bytes = read_to_limit(file.fd.get(), size, kPdfSizeLimit);
    if (!bytes) return make_error("Unable to read PDF file: " + bytes.message());
    // The file can grow between the size check above and the read, so the limit is applied to the
    // bytes actually read as well.
    if (bytes->size() > kPdfSizeLimit) return make_error("PDF file exceeds the 256 MiB size limit");
    OpenedPdfFile out;
    out.path = path_display_text(path);
    out.name = file_name_text(path);
    out.data_base64 = encode_base64(*bytes);
    out.size = size;
    out.modified_ms = unix_ms(st.st_mtim);
    out.readonly = mode_is_readonly(st.st_mode);
    return out;
}

Result<SavedFileInfo> save_image_file(const SaveImageFileRequest& request) {
    // A path for which no parent is found skips this check and is left to the write to accept or
    // refuse.
    if (const auto parent = parent_path_text(request.path)) {
        struct stat parent_st {};
        if (stat_path(*parent, parent_st) != 0) return make_error("Parent directory does not exist");
    }
    if (lowercase_extension(request.path) != "png") return make_error("Path is not a PNG image file");
    if (request.mime_type != "image/png") return make_error("Image MIME type does not match its extension");
    auto bytes = decode_base64(request.data_base64);
    if (!bytes) return make_error("Unable to decode image data: " + bytes.message());
    // The limit applies to the decoded picture. Base64 takes 4 characters for 3 bytes, so a
    // picture of 20 MiB arrives as about 26.7 MiB of text.
    if (bytes->size() > kImageSizeLimit) return make_error("Image file exceeds the 20 MiB size limit");
    if (!image_signature_matches("png", *bytes))
        return make_error("Image file signature does not match its extension");
    if (request.path.find('\0') != std::string::npos)
        return make_error("Unable to save image file: " + os_error_text(EINVAL));
    // Through a temporary file, so a full disk leaves the old picture whole.
    AtomicWriteOptions options;
    options.place = FilePlace::workspace;
    if (auto written = write_file_atomically(request.path, *bytes, options); !written)
        return make_error("Unable to save image file: " + written.message());
    // Size and time are taken from the saved file for the reply. An error here does not undo the
    // save: the new picture is already in place.
    struct stat st {};
    if (const int err = stat_path(request.path, st); err != 0)
        return make_error("Unable to inspect saved image: " + os_error_text(err));
    return SavedFileInfo{path_display_text(request.path), static_cast<std::uint64_t>(st.st_size),
                         unix_ms(st.st_mtim)};
}

// The result serves both as the file extension and as the key for the signature check. The match
// is exact, so "image/PNG" or a type with parameters gives nullopt, which save_markdown_image
// reports as unsupported.
std::optional<std::string_view> markdown_image_extension(std::string_view mime_type) {
    if (mime_type == "image/png") return "png";
    if (mime_type == "image/jpeg") return "jpg";
    if (mime_type == "image/gif") return "gif";
    if (mime_type == "image/webp") return "webp";
    if (mime_type == "image/bmp") return "bmp";
    return std::nullopt;
}

// markdown_image_extension does not return "ico", so the first test matters only to callers that
// pass an extension of their own.
bool markdown_image_signature_matches(std::string_view extension, std::string_view bytes) {
    if (extension == "ico") return false;  // not a Markdown picture type
    return image_signature_matches(extension, bytes);
}

// The document and the picture are both checked before the assets folder is made, so a refused
// picture leaves no empty folder behind.
Result<SavedMarkdownImage> save_markdown_image(const SaveMarkdownImageRequest& request,
                                               const UnixMsClock& clock) {
    const std::string& document = request.document_path;
    struct stat st {};
    if (const int err = stat_path(document, st); err != 0)
        return make_error("Unable to inspect Markdown file: " + os_error_text(err));
    struct stat own {};
    // A separate lstat looks at the path itself, because the type of a link's target does not show
    // that a link was followed.
    const bool link = lstat_path(document, own) == 0 && S_ISLNK(own.st_mode);
    const std::string extension = lowercase_extension(document);
    if (S_ISDIR(st.st_mode) || link || (extension != "md" && extension != "markdown"))
        return make_error("Path is not a Markdown file");
    const auto picture_extension = markdown_image_extension(request.mime_type);
    if (!picture_extension) return make_error("Clipboard image type is not supported");
    auto bytes = decode_base64(request.data_base64);
    if (!bytes) return make_error("Unable to decode clipboard image: " + bytes.message());
    if (bytes->size() > kImageSizeLimit) return make_error("Image file exceeds the 20 MiB size limit");
    if (!markdown_image_signature_matches(*picture_extension, *bytes))
        return make_error("Clipboard image signature does not match its type");
    const auto parent = parent_path_text(document);
    if (!parent) return make_error("Markdown file does not have a parent directory");
    const std::string assets = join_path(*parent, "assets");
    std::error_code ec;
    std::filesystem::create_directories(assets, ec);
    // Covers a path that exists but is no directory when creation reported no error. The last
    // `!ec` keeps a real error from is_directory from being replaced by not_a_directory.
    if (!ec && !std::filesystem::is_directory(assets, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return make_error("Unable to create Markdown assets directory: " + os_error_text(ec.value()));
    auto stored = store_new_picture(assets, *picture_extension, *bytes, clock);
    if (!stored) return std::move(stored).error();
    SavedMarkdownImage out;
    out.path = path_display_text(*stored);
    out.name = file_name_text(*stored);
    // Relative to the document's folder and always with a forward slash: a second picture in the
    // same millisecond gives, for example, assets/image-1700000000000-1.png.
    out.relative_path = "assets/" + out.name;
    out.size = bytes->size();
    return out;
}

// The text carries the whole file: a PDF at the 256 MiB limit makes about 341 MiB of base64.
std::string to_json_text(const OpenedPdfFile& file) {
    json::JsonWriter w;
    w.begin_object()
        .field("path", file.path)
        .field("name", file.name)
        .field("data_base64", file.data_base64)
        .field("size", file.size)
        .field("modified_ms", file.modified_ms)
        .field("readonly", file.readonly)
        .end_object();
    return std::move(w).text();
}

std::string to_json_text(const SavedMarkdownImage& image) {
    json::JsonWriter w;
    w.begin_object()
        .field("path", image.path)
        .field("relative_path", image.relative_path)
        .field("name", image.name)
        .field("size", image.size)
        .end_object();
    return std::move(w).text();
}

namespace {

// Reads three text fields and fills Request by position: keys[0] goes to its first member, and so
// on. `keys` must therefore hold at least three names in the order of the struct's members; as all
// three are texts, a swapped pair would still compile and put values in the wrong members. The
// first field that fails ends the reading with its error.
template <typename Request>
Result<Request> read_three_texts(const nlohmann::json& value, std::string_view record,
                                 std::vector<std::string_view> keys) {
    auto fields = RequestFields::open(value, record, keys, true);
    if (!fields) return std::move(fields).error();
    std::string parts[3];
    for (size_t i = 0; i < 3; ++i) {
        auto text = fields->text(keys[i]);
        if (!text) return std::move(text).error();
        parts[i] = std::move(*text);
    }
    return Request{std::move(parts[0]), std::move(parts[1]), std::move(parts[2])};
}

}  // namespace

Result<SaveImageFileRequest> read_save_image_file_request(const nlohmann::json& value) {
    return read_three_texts<SaveImageFileRequest>(value, "struct SaveImageFileRequest",
                                                  {"path", "mime_type", "data_base64"});
}

Result<SaveMarkdownImageRequest> read_save_markdown_image_request(const nlohmann::json& value) {
    return read_three_texts<SaveMarkdownImageRequest>(value, "struct SaveMarkdownImageRequest",
                                                      {"document_path", "mime_type", "data_base64"});
}

}  // namespace brackwen::workspace
