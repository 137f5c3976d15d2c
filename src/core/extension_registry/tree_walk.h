#pragma once

// The one folder walk of the plugin manager (plugin scans, folder installs,
// skill checks and copies): depth first, entries in the order the file
// system lists them, the start folder entered even through a link, no link
// below it followed, and every folder opened relative to its parent so a
// folder swapped for a link mid-walk is not entered.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brackwen::core {

enum class TreeEntryKind : std::uint8_t { directory, regular, link, other };

struct TreeEntry {
    std::filesystem::path path;      // the start folder joined with the relative path
    std::filesystem::path relative;  // below the start folder
    std::string_view name;           // the last component
    TreeEntryKind kind;
    std::uint64_t size = 0;  // the length of a regular file
    int depth = 1;           // 1 for the start folder's own entries
};

// What the visitor wants after an entry: go on (entering a folder), go on
// without entering this folder.
enum class TreeStep : std::uint8_t { enter, skip };

using TreeVisitor = std::function<Result<TreeStep>(const TreeEntry&)>;

// Walks below `root` (the root itself is not visited). A visitor failure
// ends the walk unchanged; a failure of the walk itself is returned as
// `walk_error_prefix` + "{path}: {cause} (os error N)".
Status walk_plugin_tree(const std::filesystem::path& root, std::string_view walk_error_prefix,
                        const TreeVisitor& visit);

// The kind of `path` itself, not following a final link; nothing when it
// does not exist or cannot be inspected.
bool is_regular_file_no_follow(const std::filesystem::path& path);
bool is_directory_no_follow(const std::filesystem::path& path);

// Whether `inner` equals `outer` or lies below it, component by component.
bool path_within(const std::filesystem::path& outer, const std::filesystem::path& inner);

// Nanoseconds since the Unix epoch in decimal, "0" before it.
std::string epoch_nanoseconds_text();

}  // namespace brackwen::core
