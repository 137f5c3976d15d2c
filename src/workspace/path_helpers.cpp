#include "workspace/path_helpers.h"

#include <algorithm>
#include <optional>

#include "base/encoding/utf8.h"
#include "base/path_text.h"
#include "base/unicode.h"

namespace brackwen::workspace {

namespace fs = std::filesystem;

Result<fs::path> resolve_workspace_path(const fs::path& root, std::string_view tool_path) {
    const std::string_view trimmed = trim_white_space(tool_path);
    if (trimmed.empty()) return make_error(ErrorKind::invalid_path, "Workspace tool path cannot be empty");
    if (trimmed.front() == '/') return fs::path(std::string(trimmed));
    std::string joined = root.native();
    if (joined.empty() || joined.back() != '/') joined.push_back('/');
    joined.append(trimmed);
    return fs::path(std::move(joined));
}

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> parts;
    parts.reserve(static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1);
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string_view::npos) next = path.size();
        const std::string_view piece = path.substr(pos, next - pos);
        if (!piece.empty() && piece != ".") parts.push_back(piece);
        pos = next + 1;
    }
    return parts;
}

namespace {

bool is_absolute_text(std::string_view text) {
    return !text.empty() && text.front() == '/';
}

// Number of leading components of `path` that make up `root`, or npos when
// the root does not lie over the path.
size_t root_prefix_length(const fs::path& root, const fs::path& path,
                          std::vector<std::string_view>& path_parts) {
    const std::string_view root_text = root.native();
    const std::string_view path_text = path.native();
    if (is_absolute_text(root_text) != is_absolute_text(path_text)) return std::string_view::npos;
    const auto root_parts = path_components(root_text);
    path_parts = path_components(path_text);
    if (root_parts.size() > path_parts.size()) return std::string_view::npos;
    if (!std::equal(root_parts.begin(), root_parts.end(), path_parts.begin())) return std::string_view::npos;
    return root_parts.size();
}

// The text of `path` after the text of `root` and the "/" that ends it
// (empty for the root itself), when the path's text begins that way: its
// components are then the root's followed by those of the rest, so the
// root lies over it. Nothing when it does not begin that way, which on its
// own proves nothing.
std::optional<std::string_view> text_below_root(std::string_view root, std::string_view path) {
    if (root.empty() || !path.starts_with(root)) return std::nullopt;
    if (root.back() == '/') return path.substr(root.size());
    if (path.size() == root.size()) return std::string_view{};
    if (path[root.size()] != '/') return std::nullopt;
    return path.substr(root.size() + 1);
}

// Whether `relative` is its own components joined by "/": no empty or "."
// component, no "/" at either end.
bool is_plain_relative(std::string_view relative) {
    if (relative.empty()) return false;
    size_t pos = 0;
    while (pos <= relative.size()) {
        size_t next = relative.find('/', pos);
        if (next == std::string_view::npos) next = relative.size();
        const std::string_view piece = relative.substr(pos, next - pos);
        if (piece.empty() || piece == ".") return false;
        pos = next + 1;
    }
    return true;
}

}  // namespace

bool path_within_root(const fs::path& root, const fs::path& path) {
    // Every file of a walk below the root is named this way: it needs no
    // split into components.
    if (text_below_root(root.native(), path.native())) return true;
    std::vector<std::string_view> parts;
    return root_prefix_length(root, path, parts) != std::string_view::npos;
}

std::string workspace_display_path(const fs::path& root, const fs::path& path, OutsideRoot outside) {
    // The same, when the rest is plain valid text: it is then its own
    // display form.
    if (const auto rest = text_below_root(root.native(), path.native());
        rest && is_plain_relative(*rest) && utf8::is_valid(*rest))
        return std::string(*rest);
    std::vector<std::string_view> parts;
    const size_t skip = root_prefix_length(root, path, parts);
    if (skip == std::string_view::npos && outside == OutsideRoot::whole_path) {
        std::string whole = utf8::decode_lossy(path.native());
        std::replace(whole.begin(), whole.end(), '\\', '/');
        return whole.empty() ? "." : whole;
    }
    if (skip == std::string_view::npos || skip >= parts.size()) return ".";
    std::string out;
    for (size_t i = skip; i < parts.size(); ++i) {
        if (!out.empty()) out.push_back('/');
        utf8::append_lossy(out, parts[i]);
    }
    return out;
}

std::string tool_display_path(const fs::path& root, const fs::path& path, bool external) {
    return external ? path_to_text(path) : workspace_display_path(root, path);
}

std::string slash_display_path(const fs::path& root, const fs::path& path, bool external) {
    return tool_display_path(root, path, external);
}

bool is_sensitive_file_name(std::string_view name) {
    if (name.size() < 4) return false;
    const std::string lower = ascii_lower(name);
    if (lower == ".env") return true;
    if (lower.size() >= 5 && lower.starts_with(".env.")) return true;
    return lower.ends_with(".pem");
}

std::vector<std::string> lowercase_path_components(const fs::path& path) {
    std::vector<std::string> out;
    for (const std::string_view part : path_components(path.native())) {
        if (part == "..") continue;
        if (!utf8::is_valid(part)) continue;
        out.push_back(ascii_lower(part));
    }
    return out;
}

bool is_ignored_workspace_directory(const fs::path& path) {
    const auto parts = path_components(path.native());
    if (parts.empty()) return false;
    const std::string_view last = parts.back();
    return last == "node_modules" || last == "target" || last == ".git" || last == "dist";
}

TruncatedText truncate_chars(std::string_view text, std::size_t limit) {
    size_t taken = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
            if (taken == limit) break;
            ++taken;
        }
        ++pos;
    }
    TruncatedText out;
    out.text.assign(text.substr(0, pos));
    out.truncated = pos < text.size();
    return out;
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t limit) {
    auto cut = truncate_chars(text, limit);
    if (cut.truncated) cut.text += "...";
    return std::move(cut.text);
}

std::string_view final_component(std::string_view path) {
    const auto parts = path_components(path);
    return parts.empty() ? std::string_view() : parts.back();
}

std::string lowercase_extension(std::string_view path) {
    const std::string_view name = final_component(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return ascii_lower(name.substr(dot + 1));
}

std::string path_file_name(std::string_view path) {
    // Both separators count: the text may name a path of another system
    // (a record from a Windows peer), and a file name holding "\" is rare.
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string_view::npos || slash + 1 == path.size()) return std::string(path);
    return std::string(path.substr(slash + 1));
}

}  // namespace brackwen::workspace
