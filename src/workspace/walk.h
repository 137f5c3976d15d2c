#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace brackwen::platform {
class FolderEntries;
}

namespace brackwen::workspace {

enum class WalkKind : std::uint8_t { directory, regular, link, other };

struct WalkEntry {
    // Absolute path: the walk's root followed by "/"-joined names.
    const std::string& path;
    std::string_view name;
    WalkKind kind;
};

// Returns true to stop the walk.
using WalkVisitor = std::function<bool(const WalkEntry&)>;

// Walks a directory depth first: the root is the first entry, each
// directory's entries follow it in the order the file system lists them.
// Links are reported (kind link) and never entered; below the root, entries
// named "node_modules", "target", ".git" or "dist" are dropped and not
// entered; entries that cannot be read are dropped. Directories are opened
// relative to their parent without following links, so a folder swapped for
// a link during the walk is not followed. Returns true when the visitor
// stopped the walk.
bool walk_tree(const std::string& root, const WalkVisitor& visit);

// How a walk that is not the agent tools' one goes.
struct WalkOptions {
    // Deepest level reported: the root is level 0, its entries level 1. A
    // directory at this level is reported but not read.
    std::size_t max_depth = std::numeric_limits<std::size_t>::max();
    // Drop "node_modules", "target", ".git" and "dist" below the root (the
    // agent tools' fixed list, exact names).
    bool skip_tool_folders = true;
    // Called with an entry below the root and its name ASCII-lower-cased;
    // true drops the entry, and a dropped directory is not entered.
    std::function<bool(const WalkEntry&, std::string_view lower_name)> prune;
    // Never enter a directory on another file system than the root's.
    bool same_file_system = false;
    // Called for every entry below the root before `prune` (tests use it to
    // act at a chosen point of the walk).
    std::function<void(const WalkEntry&)> on_entry;
};

// The same walk under `options`; walk_tree(root, visit) is this one with the
// default options.
bool walk_tree(const std::string& root, const WalkOptions& options, const WalkVisitor& visit);
// One entry of a listed directory.
struct WalkChild {
    std::string name;
    WalkKind kind;
};

// Appends the entries of the open directory `entries` to `children` as the
// walk sees them: in the order the file system lists them, without "." and
// "..", the agent tools' four dropped folder names unless `skip_tool_folders`
// is false, and entries that cannot be inspected.
void list_walk_directory(platform::FolderEntries& entries, std::vector<WalkChild>& children,
                         bool skip_tool_folders = true);

// The text globs are matched against for a walked path: the absolute path for
// an external target, else the path relative to the workspace root ("." for
// the root itself).
std::string walk_match_path(const std::string& workspace_root, const std::string& path, bool external);

}  // namespace brackwen::workspace
