#pragma once

#include <optional>
#include <string>
#include <string_view>

// Path text helpers of the editor's file commands. Paths stay the text the
// interface sent: nothing is made absolute or canonical.
namespace brackwen::workspace {

// The parent of a path: "a" for "a/b", "/" for "/a", "" for a bare name
// (which never exists), "." for "./a"; nothing for a root or an empty path.
std::optional<std::string> parent_path_text(std::string_view path);

// The last component of a path: nothing for a root, an empty path, "." or a
// path ending in "..". Trailing separators and "." components are ignored.
std::optional<std::string> last_component(std::string_view path);

// `base` joined with one name: a "/" is put between them unless `base` is
// empty or already ends in one.
std::string join_path(std::string_view base, std::string_view name);

// The last component as text: "" when there is none or it is not valid UTF-8.
std::string file_name_text(std::string_view path);

// The text shown for a path: invalid UTF-8 replaced by U+FFFD.
std::string path_display_text(std::string_view path);

}  // namespace brackwen::workspace
