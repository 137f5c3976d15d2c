#pragma once

// The path a save chooser's answer stands for. GTK's chooser proposes the
// default name with only the part before its extension selected, so a whole
// name typed over it keeps the proposed extension behind the typed one
// ("notes.md" becomes "notes.md.md"). With the default name's extension E,
// a chosen name that ends in E twice (the typed one in any case) loses the
// last E; every other choice, one without E included (the user removed it),
// stands as it is. Header only: the desktop host and the browser-test host's
// stand-in share it.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "base/unicode.h"

namespace brackwen::app {

namespace save_name_detail {

inline std::string_view base_name(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

inline bool ends_with_folded(std::string_view text, std::string_view tail) {
    return tail.size() <= text.size() && ascii_iequals(text.substr(text.size() - tail.size()), tail);
}

}  // namespace save_name_detail

// The extension of `path`'s last component with its dot (".md"), or "" when
// it has none: a dot that starts the name does not count, and the extension
// is 1 to 16 letters or digits.
inline std::string_view default_save_extension(std::string_view path) {
    const std::string_view name = save_name_detail::base_name(path);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view ext = name.substr(dot);
    if (ext.size() < 2 || ext.size() > 17) return {};
    const bool word = std::all_of(ext.begin() + 1, ext.end(),
                                  [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    return word ? ext : std::string_view{};
}

inline std::string save_dialog_path(std::string_view chosen, std::string_view default_path) {
    using save_name_detail::ends_with_folded;
    const std::string_view ext = default_save_extension(default_path);
    const std::string_view name = save_name_detail::base_name(chosen);
    if (ext.empty() || !ends_with_folded(name, ext)) return std::string(chosen);
    const std::string_view stem = name.substr(0, name.size() - ext.size());
    if (stem.size() > ext.size() && ends_with_folded(stem, ext))
        return std::string(chosen.substr(0, chosen.size() - ext.size()));
    return std::string(chosen);
}

}  // namespace brackwen::app
