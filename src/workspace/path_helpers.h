#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unicode.h"

namespace brackwen::workspace {

// The tool path as a path on disk, not yet made canonical: White_Space
// trimmed; a text starting with "/" is absolute and kept, anything else is
// joined to the root with one "/". Fails with "Workspace tool path cannot be
// empty" for a blank text.
Result<std::filesystem::path> resolve_workspace_path(const std::filesystem::path& root,
                                                     std::string_view tool_path);

// The name components of a path text: split at "/", empty and "." pieces
// dropped; ".." is kept.
std::vector<std::string_view> path_components(std::string_view path);

// Whether `path` lies at or under `root`, compared component by component,
// byte for byte. Both are expected in canonical form; no text fallback, no
// case folding. The one containment test of the path, Git and command rules.
bool path_within_root(const std::filesystem::path& root, const std::filesystem::path& path);

// What workspace_display_path gives for a path that does not lie under the
// root: "." (the agent tools, which never show outside paths that way), or
// the whole path with every "\" turned into "/" (the build integrations,
// whose replies name such a path as it is).
enum class OutsideRoot : std::uint8_t { dot, whole_path };

// The path relative to the root with "/" separators; "." for the root itself;
// for a path that does not lie under the root, as `outside` says. Bytes that
// are not UTF-8 become U+FFFD.
std::string workspace_display_path(const std::filesystem::path& root, const std::filesystem::path& path,
                                   OutsideRoot outside = OutsideRoot::dot);

// The text a tool reports: the absolute text of an external path, else the
// workspace-relative text.
std::string tool_display_path(const std::filesystem::path& root, const std::filesystem::path& path,
                              bool external);

// The text glob patterns are matched against. On Linux "\" is an ordinary
// file-name character, so this equals tool_display_path.
std::string slash_display_path(const std::filesystem::path& root, const std::filesystem::path& path,
                               bool external);

// ".env", ".env.*" and "*.pem", ASCII case-insensitive.
bool is_sensitive_file_name(std::string_view name);

// Name components of the path, ASCII-lower-cased; names that are not valid
// UTF-8 are skipped; "." and ".." are skipped.
std::vector<std::string> lowercase_path_components(const std::filesystem::path& path);

// True when the final component is exactly "node_modules", "target", ".git"
// or "dist" (case-sensitive).
bool is_ignored_workspace_directory(const std::filesystem::path& path);

// Number of Unicode scalar values of a valid UTF-8 text.
using brackwen::count_chars;

struct TruncatedText {
    std::string text;
    bool truncated = false;
};

// The first `limit` scalar values of a valid UTF-8 text and whether any were
// left out.
TruncatedText truncate_chars(std::string_view text, std::size_t limit);

// The text itself when it has at most `limit` scalar values, else its first
// `limit` followed by "...".
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit);

// The final name component of a path text ("" for "/" or an empty text).
std::string_view final_component(std::string_view path);

// The extension of a path's final component, ASCII-lower-cased: the text
// after its last "."; empty for a name without a dot or whose only dot is its
// first character (".png" has none).
std::string lowercase_extension(std::string_view path);

// The part of a path text after its last "/" or "\"; the whole text when
// there is none or nothing follows it.
std::string path_file_name(std::string_view path);

}  // namespace brackwen::workspace
