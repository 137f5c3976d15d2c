#include "agent/tools/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "workspace/path_helpers.h"
#include "agent/tools/text_read.h"
#include "base/encoding/utf8.h"
#include "base/os_error.h"
#include "base/unicode.h"

namespace brackwen::tools {

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

std::uint64_t unix_ms(const struct timespec& time) {
    if (time.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(time.tv_sec) * 1000 +
           static_cast<std::uint64_t>(time.tv_nsec) / 1000000;
}

}  // namespace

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
    if (extension == "png") return bytes.starts_with("\x89PNG\r\n\x1A\n"sv);
    if (extension == "jpg" || extension == "jpeg") return bytes.starts_with("\xFF\xD8\xFF"sv);
    if (extension == "gif") return bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv);
    if (extension == "webp")
        return bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv;
    if (extension == "bmp") return bytes.starts_with("BM"sv);
    if (extension == "ico") return bytes.starts_with("\x00\x00\x01\x00"sv);
    return false;
}

std::string encode_base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.resize((bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    size_t o = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t v = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return out;
}

Result<OpenedImageFile> open_image_file(std::string_view path) {
    const std::string path_string(path);
    // Non-blocking, so that a FIFO with a picture's name cannot hold the caller.
    FdCloser file{::open(path_string.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return make_error("Unable to read image file: " + last_os_error_text());
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return make_error("Unable to inspect image file: " + last_os_error_text());
    if (!S_ISREG(st.st_mode)) return make_error("Path is not a file");
    const std::string_view name = workspace::final_component(path);
    const std::string extension = workspace::lowercase_extension(path);
    const auto mime = image_mime_type(extension);
    if (!mime) return make_error("Path is not a supported image file");
    if (static_cast<std::uint64_t>(st.st_size) > kImageSizeLimit) {
        return make_error("Image file exceeds the 20 MiB size limit");
    }
    auto read = read_to_limit(file.fd, static_cast<std::uint64_t>(st.st_size), kImageSizeLimit);
    if (!read) return make_error("Unable to read image file: " + read.message());
    const std::string& bytes = *read;
    const size_t filled = bytes.size();
    if (filled > kImageSizeLimit) return make_error("Image file exceeds the 20 MiB size limit");
    if (!image_signature_matches(extension, bytes)) {
        return make_error("Image file signature does not match its extension");
    }
    OpenedImageFile out;
    out.path = utf8::decode_lossy(path);
    out.name = utf8::is_valid(name) ? std::string(name) : std::string();
    out.data_base64 = encode_base64(bytes);
    out.mime_type = std::string(*mime);
    out.size = filled;
    out.modified_ms = unix_ms(st.st_mtim);
    out.readonly = (st.st_mode & 0222) == 0;
    return out;
}

std::string opened_image_file_json(const OpenedImageFile& file) {
    using nlohmann::json;
    const auto str = [](const std::string& s) {
        return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
    };
    return "{\"path\":" + str(file.path) + ",\"name\":" + str(file.name) +
           ",\"data_base64\":" + str(file.data_base64) + ",\"mime_type\":" + str(file.mime_type) +
           ",\"size\":" + std::to_string(file.size) + ",\"modified_ms\":" + std::to_string(file.modified_ms) +
           ",\"readonly\":" + (file.readonly ? "true" : "false") + "}";
}

bool is_attachment_image_name(std::string_view path) {
    const std::string extension = workspace::lowercase_extension(path);
    return extension == "png" || extension == "jpg" || extension == "jpeg" || extension == "gif" ||
           extension == "webp";
}

Result<std::optional<protocol::AiImageAttachment>> read_image_attachment(std::string_view path) {
    if (!is_attachment_image_name(path)) return std::optional<protocol::AiImageAttachment>{};
    auto opened = open_image_file(path);
    if (!opened) return std::move(opened).error();
    protocol::AiImageAttachment attachment;
    attachment.mime_type = opened->mime_type;
    attachment.data_url = "data:" + opened->mime_type + ";base64," + opened->data_base64;
    return std::optional<protocol::AiImageAttachment>{std::move(attachment)};
}

void collect_tool_image_attachments(const nlohmann::json& value, std::vector<protocol::AiImageAttachment>& list) {
    if (value.is_array()) {
        for (const auto& item : value)
            collect_tool_image_attachments(item, list);
        return;
    }
    if (!value.is_object()) return;
    const auto it = value.find(kImageAttachmentKey);
    if (it != value.end() && it->is_object()) {
        const auto mime = it->find("mimeType");
        const auto url = it->find("dataUrl");
        if (mime != it->end() && mime->is_string() && url != it->end() && url->is_string()) {
            const auto& data_url = url->get_ref<const std::string&>();
            bool seen = false;
            for (const auto& existing : list)
                seen = seen || existing.data_url == data_url;
            if (!seen) list.push_back({mime->get<std::string>(), data_url});
        }
    }
    for (const auto& [key, member] : value.items())
        collect_tool_image_attachments(member, list);
}

}  // namespace brackwen::tools
