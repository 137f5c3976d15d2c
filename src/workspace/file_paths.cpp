/*
 * Splits and joins path text by components, without asking the file system anything. Parent and
 * last component both come from path_components, so they agree on what counts as a component.
 */
#include "workspace/file_paths.h"

#include <vector>

#include "base/encoding/utf8.h"
#include "workspace/path_helpers.h"

namespace brackwen::workspace {

std::optional<std::string> parent_path_text(std::string_view path) {
    const std::vector<std::string_view> parts = path_components(path);
    if (parts.empty()) return std::nullopt;
    std::string parent;
    if (path.starts_with('/')) {
        parent = "/";
    } else if (path == "." || path.starts_with("./")) {
        parent = "./";
    }
    // The last component is left out: "/a/b/c" starts from "/" and becomes "/a/b".
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (i > 0) parent += '/';
        parent += parts[i];
    }
    // When nothing follows the prefix its separator is dropped: "./a" gives ".", while "./a/b"
    // gives "./a".
    if (parent == "./") parent = ".";
    return parent;
}

std::optional<std::string> last_component(std::string_view path) {
    const std::vector<std::string_view> parts = path_components(path);
    if (parts.empty() || parts.back() == "..") return std::nullopt;
    return std::string(parts.back());
}

std::string join_path(std::string_view base, std::string_view name) {
    std::string out(base);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string file_name_text(std::string_view path) {
    // Text that is not UTF-8 becomes empty, which copy_path treats as having no name.
    auto name = last_component(path);
    if (!name || !utf8::is_valid(*name)) return {};
    return *name;
}

std::string path_display_text(std::string_view path) {
    return utf8::decode_lossy(path);
}

}  // namespace brackwen::workspace
