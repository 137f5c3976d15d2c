/*
 * Walks a folder tree depth first, showing the visitor each folder before its contents and letting
 * its answer decide whether the folder is entered. walk_plugin_tree opens the root, and
 * walk_folder recurses through open descriptors, so links below the root are reported but not
 * entered. The first error, from the system or the visitor, ends the walk. Small path and clock
 * helpers stand beside it.
 */
#include "core/extension_registry/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/clock.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "platform/folder_entries.h"

namespace brackwen::core {
namespace fs = std::filesystem;

namespace {

Error walk_failure(std::string_view prefix, const fs::path& path, int error) {
    return make_error(std::string(prefix) + path_to_text(path) + ": " + os_error_text(error));
}

TreeEntryKind kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return TreeEntryKind::directory;
    if (S_ISREG(mode)) return TreeEntryKind::regular;
    if (S_ISLNK(mode)) return TreeEntryKind::link;
    return TreeEntryKind::other;
}

// `fd` is an open folder; it is owned (closed) here.
Status walk_folder(int fd, const fs::path& path, const fs::path& relative, int depth, std::string_view prefix,
                   const TreeVisitor& visit) {
    platform::FolderEntries entries(fd);
    for (;;) {
        // Reset for each call, because a null entry means the end of the folder only when this is
        // still 0.
        int error = 0;
        const dirent64* entry = entries.next(error);
        if (!entry) {
            if (error != 0) return walk_failure(prefix, path, error);
            return {};
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const fs::path child = path / std::string(name);
        // A folder as the entry's type says needs no stat (only regular files
        // carry a size); anything else, or a file system that does not say,
        // is asked without following links.
        struct stat st {};
        if (entry->d_type == DT_DIR) {
            st.st_mode = S_IFDIR;
        } else if (::fstatat(entries.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return walk_failure(prefix, child, errno);
        }
        TreeEntry item{child, relative / std::string(name), {}, kind_of(st.st_mode),
                       S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0, depth};
        item.name = name;
        auto step = visit(item);
        // The visitor's own error goes back unchanged, without the walk's prefix.
        if (!step) return std::move(step).error();
        if (item.kind != TreeEntryKind::directory || *step == TreeStep::skip) continue;
        // O_NOFOLLOW makes the open fail if the folder was replaced by a link since it was listed.
        const int child_fd = ::openat(entries.fd(), entry->d_name,
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (child_fd < 0) return walk_failure(prefix, child, errno);
        // This folder's descriptor stays open meanwhile, so a walk holds one per level.
        BRACKWEN_TRY_STATUS(walk_folder(child_fd, child, item.relative, depth + 1, prefix, visit));
    }
}

}  // namespace

Status walk_plugin_tree(const fs::path& root, std::string_view walk_error_prefix, const TreeVisitor& visit) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return walk_failure(walk_error_prefix, root, errno);
    // The relative path starts empty and the depth at 1, so root/a/b is reported as "a/b" at depth
    // 2.
    return walk_folder(fd, root, fs::path(), 1, walk_error_prefix, visit);
}

// Only a link in the last component is left unfollowed. A missing path or failed lstat gives
// false.
bool is_regular_file_no_follow(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory_no_follow(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Compares whole components, so "/a/b" contains "/a/b/c" and itself but not "/a/bc". The file
// system is not consulted.
bool path_within(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        // Must come before the end check on `inner`, or "/a/b/" would not contain "/a/b".
        if (o->empty() && std::next(o) == outer.end()) return true;  // a trailing separator
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

std::string epoch_nanoseconds_text() {
    return std::to_string(unix_now_ns());
}

}  // namespace brackwen::core
