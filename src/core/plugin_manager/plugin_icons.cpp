// Activity bar icons. A listing only checks an icon (containment, a regular
// file within the size limit, its extension and leading bytes) and keeps the
// file and media type; the Base64 data URL is encoded when the list reply is
// written. Every agent turn lists the plugins and never needs the icons, and
// a hundred large icons would otherwise cost tens of megabytes of fresh text
// per listing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/base64.h"
#include "base/encoding/utf8.h"
#include "base/unicode.h"
#include "base/unique_fd.h"
#include "core/extension_registry/bounded_file.h"
#include "core/extension_registry/tree_walk.h"
#include "core/plugin_manager/plugin_manager.h"

namespace brackwen::core::plugins {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxIconBytes = 262144;
// PNG and WebP are told apart by their first 12 bytes.
constexpr std::size_t kMagicBytes = 12;

enum class IconKind { png, webp, svg };

std::optional<IconKind> icon_kind(const fs::path& file) {
    std::string extension = file.extension().string();
    if (extension.empty()) return std::nullopt;
    extension = ascii_lower(std::string_view(extension).substr(1));
    if (extension == "png") return IconKind::png;
    if (extension == "webp") return IconKind::webp;
    if (extension == "svg") return IconKind::svg;
    return std::nullopt;
}

const char* media_type(IconKind kind) {
    switch (kind) {
    case IconKind::png: return "image/png";
    case IconKind::webp: return "image/webp";
    case IconKind::svg: return "image/svg+xml";
    }
    return "";
}

// Whether the leading bytes (or, for SVG, the whole file) fit the kind.
bool content_fits(IconKind kind, std::string_view bytes) {
    switch (kind) {
    case IconKind::png: return bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8);
    case IconKind::webp: return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP";
    case IconKind::svg: return check_svg_icon(bytes);
    }
    return false;
}

// The size and first bytes of a regular file of at most the icon limit,
// opened without blocking so a FIFO named like an icon cannot hold a listing.
struct IconHead {
    std::uint64_t size = 0;
    std::string bytes;
};

std::optional<IconHead> read_icon_head(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    const UniqueFd closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    IconHead head;
    head.size = static_cast<std::uint64_t>(st.st_size);
    if (head.size > kMaxIconBytes) return std::nullopt;
    char buffer[kMagicBytes];
    std::size_t done = 0;
    while (done < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + done, sizeof buffer - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    head.bytes.assign(buffer, done);
    return head;
}

// The icon's bytes read whole into a buffer that keeps its capacity from
// one icon to the next, when they still pass the checks.
const std::string* read_checked_icon(const PluginIcon& icon) {
    thread_local BoundedFile file;
    const auto kind = icon_kind(icon.file);
    if (!kind || media_type(*kind) != icon.media_type) return nullptr;
    if (!read_bounded_regular_file_into(icon.file, kMaxIconBytes, file) || file.too_large) return nullptr;
    if (!content_fits(*kind, file.bytes)) return nullptr;
    return &file.bytes;
}

}  // namespace

bool check_svg_icon(std::string_view bytes) {
    if (!utf8::is_valid(bytes)) return false;
    const std::string lower = ascii_lower(bytes);
    for (std::string_view banned : {"<script", "javascript:", "<foreignobject", " onload=", " onerror="})
        if (lower.find(banned) != std::string::npos) return false;
    return lower.find("<svg") != std::string::npos;
}

std::optional<PluginIcon> plugin_icon(const fs::path& plugin_folder, const manifest::ActivityBarContribution& container) {
    auto folder = canonical_path(plugin_folder);
    if (!folder) return std::nullopt;
    std::string relative = container.icon;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    auto file = canonical_path(plugin_folder / relative);
    if (!file || !path_within(*folder, *file)) return std::nullopt;
    const auto kind = icon_kind(*file);
    if (!kind) return std::nullopt;
    PluginIcon icon{std::move(*file), media_type(*kind), 0};
    if (*kind == IconKind::svg) {
        // The SVG check reads the whole text; SVG icons are small.
        const std::string* bytes = read_checked_icon(icon);
        if (!bytes) return std::nullopt;
        icon.size = bytes->size();
        return icon;
    }
    auto head = read_icon_head(icon.file);
    if (!head || !content_fits(*kind, head->bytes)) return std::nullopt;
    icon.size = head->size;
    return icon;
}

bool append_icon_data_url_json(std::string& out, const PluginIcon& icon) {
    const std::string* bytes = read_checked_icon(icon);
    if (!bytes) return false;
    // The data URL holds no character JSON escapes, so it is written between
    // quotes as it is.
    out.reserve(out.size() + 16 + icon.media_type.size() + (bytes->size() + 2) / 3 * 4);
    out.append("\"data:").append(icon.media_type).append(";base64,");
    append_base64(out, *bytes);
    out.push_back('"');
    return true;
}

std::optional<std::string> plugin_icon_data_url(const PluginIcon& icon) {
    std::string quoted;
    if (!append_icon_data_url_json(quoted, icon)) return std::nullopt;
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace brackwen::core::plugins
