/*
 * Walks a directory tree depth first and reports each entry to a visitor, rebuilding its path in
 * one shared string. walk_tree opens and reports the root, then TreeWalk reads a directory's whole
 * listing through list_walk_directory before it visits the children and recurses into subfolders
 * opened relative to their parent. A true from the visitor unwinds every level. walk_match_path
 * stands apart and turns a walked path into the text that globs are matched against.
 */
#include "workspace/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/unicode.h"
#include "platform/folder_entries.h"
#include "workspace/path_helpers.h"

namespace brackwen::workspace {

namespace {

// O_NOFOLLOW makes the open fail when the last component is a link, for the root as well as for
// subfolders. O_DIRECTORY refuses anything that is not a directory.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool is_ignored_name(std::string_view name) {
    return name == "node_modules" || name == "target" || name == ".git" || name == "dist";
}

WalkKind kind_of_mode(mode_t mode) {
    if (S_ISDIR(mode)) return WalkKind::directory;
    if (S_ISREG(mode)) return WalkKind::regular;
    if (S_ISLNK(mode)) return WalkKind::link;
    return WalkKind::other;
}

class TreeWalk {
  public:
    TreeWalk(const WalkOptions& options, const WalkVisitor& visit, dev_t root_device)
        : options_(options), visit_(visit), root_device_(root_device) {}

    // Walks the open directory `fd` (taken over) whose path is `path` and
    // whose entries lie at `depth`. Returns true when the visitor stopped the
    // walk.
    bool walk(int fd, std::string& path, std::size_t depth) {
        platform::FolderEntries entries(fd);
        std::vector<WalkChild> children;
        list_walk_directory(entries, children, options_.skip_tool_folders);
        const int dir_fd = entries.fd();
        bool stopped = false;
        const size_t base = path.size();
        for (const auto& child : children) {
            // All levels share `path`, so it is cut back to this directory before a name is added:
            // "/a" and child "b" give "/a/b", and root "/" gives "/b" without a second slash. A
            // visitor that keeps the entry's path must copy it.
            path.resize(base);
            if (base == 0 || path.back() != '/') path += '/';
            path += child.name;
            const WalkEntry entry{path, child.name, child.kind};
            if (options_.on_entry) options_.on_entry(entry);
            if (options_.prune && options_.prune(entry, ascii_lower(child.name))) continue;
            if (visit_(entry)) {
                stopped = true;
                break;
            }
            // With max_depth 1 the root's entries arrive at depth 1 and are visited, but none of
            // them is opened.
            if (child.kind != WalkKind::directory || depth >= options_.max_depth) continue;
            const int sub = ::openat(dir_fd, child.name.c_str(), kDirectoryFlags);
            if (sub < 0) continue;
            if (options_.same_file_system) {
                // The device is read from the opened descriptor, so the check covers the very
                // directory that would be read.
                struct stat st {};
                if (::fstat(sub, &st) != 0 || st.st_dev != root_device_) {
                    ::close(sub);
                    continue;
                }
            }
            if (walk(sub, path, depth + 1)) {
                stopped = true;
                break;
            }
        }
        path.resize(base);
        return stopped;
    }

  private:
    const WalkOptions& options_;
    const WalkVisitor& visit_;
    dev_t root_device_;
};

std::string_view final_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

}  // namespace

void list_walk_directory(platform::FolderEntries& entries, std::vector<WalkChild>& children,
                         bool skip_tool_folders) {
    // A listing that fails part way gives the entries read until then.
    int error = 0;
    while (const dirent64* entry = entries.next(error)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || (skip_tool_folders && is_ignored_name(name))) continue;
        WalkKind kind = WalkKind::other;
        switch (entry->d_type) {
            case DT_DIR:
                kind = WalkKind::directory;
                break;
            case DT_REG:
                kind = WalkKind::regular;
                break;
            case DT_LNK:
                kind = WalkKind::link;
                break;
            // Some file systems leave the type out of the listing, so it is looked up here without
            // following a link. The continue skips the rest of the switch and moves on to the next
            // entry.
            case DT_UNKNOWN: {
                struct stat st {};
                if (::fstatat(entries.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                kind = kind_of_mode(st.st_mode);
                break;
            }
            default:
                kind = WalkKind::other;
                break;
        }
        children.push_back({std::string(name), kind});
    }
}

bool walk_tree(const std::string& root, const WalkVisitor& visit) {
    static const WalkOptions defaults;
    return walk_tree(root, defaults, visit);
}

bool walk_tree(const std::string& root, const WalkOptions& options, const WalkVisitor& visit) {
    const int fd = ::open(root.c_str(), kDirectoryFlags);
    // A root that cannot be opened gives false, the same result as a walk that ran to its end.
    if (fd < 0) return false;
    if (visit(WalkEntry{root, final_name(root), WalkKind::directory})) {
        ::close(fd);
        return true;
    }
    dev_t device = 0;
    if (options.same_file_system) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return false;
        }
        device = st.st_dev;
    }
    if (options.max_depth == 0) {
        ::close(fd);
        return false;
    }
    std::string path = root;
    TreeWalk walk(options, visit, device);
    return walk.walk(fd, path, 1);
}

std::string walk_match_path(const std::string& workspace_root, const std::string& path, bool external) {
    if (external) return path;
    if (path == workspace_root) return ".";
    // The character after the root must be a slash: with root "/w", "/w/src/a" gives "src/a" while
    // "/work/a" falls through to workspace_display_path. A root that ends in a slash, such as "/",
    // already holds the separator.
    if (path.size() > workspace_root.size() && path.starts_with(workspace_root)) {
        if (workspace_root.ends_with('/')) return path.substr(workspace_root.size());
        if (path[workspace_root.size()] == '/') return path.substr(workspace_root.size() + 1);
    }
    return workspace_display_path(workspace_root, path);
}

}  // namespace brackwen::workspace
