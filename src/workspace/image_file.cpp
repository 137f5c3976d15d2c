/*
 * Loads a picture file into memory as base64 with its MIME type and metadata, and writes the
 * result as JSON. The checks and the read share one open descriptor, so they concern the same file
 * even if the path is replaced meanwhile. Extension and size are checked before the bytes are
 * read, and the signature after.
 */
#include "workspace/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/clock.h"
#include "base/encoding/utf8.h"
#include "base/os_error.h"
#include "base/unique_fd.h"
#include "workspace/path_helpers.h"
#include "workspace/text_read.h"

namespace brackwen::workspace {

// The comparison is exact, so the extension must already be in lower case. An extension added here
// also needs a case in image_signature_matches, or its files are refused as mismatched.
std::optional<std::string_view> image_mime_type(std::string_view extension) {
    if (extension == "png") return "image/png";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "gif") return "image/gif";
    if (extension == "webp") return "image/webp";
    if (extension == "bmp") return "image/bmp";
    if (extension == "ico") return "image/x-icon";
    return std::nullopt;
}

bool image_signature_matches(std::string_view extension, std::string_view bytes) {
    using namespace std::literals;
    // The sv suffix keeps the full length of each signature. The one for "ico" begins with a NUL,
    // so as a plain C string it would be empty and match every file.
    if (extension == "png") return bytes.starts_with("\x89PNG\r\n\x1A\n"sv);
    if (extension == "jpg" || extension == "jpeg") return bytes.starts_with("\xFF\xD8\xFF"sv);
    if (extension == "gif") return bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv);
    if (extension == "webp")
        return bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv;
    if (extension == "bmp") return bytes.starts_with("BM"sv);
    if (extension == "ico") return bytes.starts_with("\x00\x00\x01\x00"sv);
    return false;
}

Result<OpenedImageFile> open_image_file(std::string_view path) {
    const std::string path_string(path);
    // Non-blocking, so that a FIFO with a picture's name cannot hold the caller.
    const UniqueFd file{::open(path_string.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (!file.valid()) return make_error("Unable to read image file: " + last_os_error_text());
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        return make_error("Unable to inspect image file: " + last_os_error_text());
    // Turns away folders and FIFOs, which the open above can accept.
    if (!S_ISREG(st.st_mode)) return make_error("Path is not a file");
    const std::string_view name = final_component(path);
    const std::string extension = lowercase_extension(path);
    const auto mime = image_mime_type(extension);
    if (!mime) return make_error("Path is not a supported image file");
    if (static_cast<std::uint64_t>(st.st_size) > kImageSizeLimit) {
        return make_error("Image file exceeds the 20 MiB size limit");
    }
    auto read = read_to_limit(file.get(), static_cast<std::uint64_t>(st.st_size), kImageSizeLimit);
    if (!read) return make_error("Unable to read image file: " + read.message());
    const std::string& bytes = *read;
    const size_t filled = bytes.size();
    // The file may have grown since fstat, so the limit is applied again to the bytes actually
    // read.
    if (filled > kImageSizeLimit) return make_error("Image file exceeds the 20 MiB size limit");
    if (!image_signature_matches(extension, bytes)) {
        return make_error("Image file signature does not match its extension");
    }
    OpenedImageFile out;
    out.path = utf8::decode_lossy(path);
    // A name that is not UTF-8 becomes empty, while the path keeps its readable parts.
    out.name = utf8::is_valid(name) ? std::string(name) : std::string();
    out.data_base64 = encode_base64(bytes);
    out.mime_type = std::string(*mime);
    out.size = filled;
    out.modified_ms = unix_ms(st.st_mtim);
    // True when no write bit is set for anyone: 0444 is readonly, 0644 is not.
    out.readonly = (st.st_mode & 0222) == 0;
    return out;
}

std::string opened_image_file_json(const OpenedImageFile& file) {
    using nlohmann::json;
    const auto str = [](const std::string& s) {
        // The default handler throws on invalid UTF-8, whereas this one substitutes U+FFFD.
        return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
    };
    return "{\"path\":" + str(file.path) + ",\"name\":" + str(file.name) +
           ",\"data_base64\":" + str(file.data_base64) + ",\"mime_type\":" + str(file.mime_type) +
           ",\"size\":" + std::to_string(file.size) + ",\"modified_ms\":" + std::to_string(file.modified_ms) +
           ",\"readonly\":" + (file.readonly ? "true" : "false") + "}";
}

}  // namespace brackwen::workspace
