/*
 * Carries out file tree commands on the file system and reports the outcome as freshly inspected
 * entries. The commands check their input, inspect the paths, act, and, where they return an
 * entry, build it from the disk afterwards, so the answer does not merely echo the request. Where
 * both stat_path and lstat_path are called, the first describes what a link points to and the
 * second the link itself. Renames and moves share a call that refuses an occupied target, and
 * folder removal walks by descriptor. The one piece of shared state is the walk hook, guarded by a
 * mutex.
 */
#include "workspace/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>

#include "base/json/json_writer.h"
#include "base/os_error.h"
#include "base/unicode.h"
#include "platform/folder_entries.h"
#include "platform/rename.h"
#include "platform/reveal.h"
#include "workspace/file_copy.h"
#include "workspace/file_paths.h"
#include "workspace/path_helpers.h"
#include "workspace/read_only_file.h"
#include "workspace/request_fields.h"

namespace brackwen::workspace {

namespace {

// O_NOFOLLOW together with O_DIRECTORY makes the open fail when the last component is a link or a
// file. remove_contents relies on that failure to notice an entry that stopped being a folder.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Held while the hook runs as well as while it is replaced. The mutex is not recursive, so a hook
// must not call set_delete_walk_hook or start another removal that reaches a subfolder.
std::mutex g_hook_mutex;
std::function<void(const std::string&)> g_delete_walk_hook;

// A std::string may hold a NUL, but a system call reads its c_str() and stops there: "a\0b" would
// act on "a". Callers turn such a path into EINVAL before the call.
bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// The kind of a listed item from its d_type, asking the file system only
// when the listing does not say.
bool listed_as_directory(int dir_fd, const dirent64& entry) {
    // A link has its own d_type, so a link to a folder answers false here and is unlinked rather
    // than entered.
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_UNKNOWN) return false;
    struct stat st {};
    // A failed inspection also answers false. The caller then tries to unlink the entry, and that
    // call's errno is what gets reported.
    return ::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// rename(2) that never replaces an existing entry.
int rename_no_replace(const std::string& from, const std::string& to) {
    // The result is an errno value, with 0 for success, so this refusal reads to callers like any
    // other failed rename.
    if (has_nul(from) || has_nul(to)) return EINVAL;
    return platform::rename_no_replace(from.c_str(), to.c_str());
}

// Removes everything below the open folder `root_fd` (taken over), walking
// by descriptors only: each subfolder is opened relative to its parent with
// O_NOFOLLOW, so a folder swapped for a link mid-walk is unlinked as a link,
// never followed. Returns 0 or the errno of the failing step.
int remove_contents(int root_fd, const std::string& root_path) {
    // One folder between the root and the current position. It stays open while its subfolders are
    // emptied, because they are opened and removed relative to its descriptor.
    struct Frame {
        std::unique_ptr<platform::FolderEntries> dir;
        std::string name;  // in the parent folder
        std::string path;
    };
    std::vector<Frame> stack;
    stack.push_back({std::make_unique<platform::FolderEntries>(root_fd), "", root_path});
    int failure = 0;
    while (!stack.empty() && failure == 0) {
        // This reference dies as soon as the stack grows or shrinks, so anything needed after a
        // push or pop has to be copied out first.
        Frame& top = stack.back();
        int error = 0;
        const dirent64* entry = top.dir->next(error);
        // A null entry means either a read error or the end of the listing. At the end the folder
        // has been emptied and can be removed from its parent.
        if (entry == nullptr) {
            if (error != 0) {
                failure = error;
                break;
            }
            // The name is copied because pop_back destroys the frame that owns it.
            const std::string name = top.name;
            stack.pop_back();
            // For the root frame the stack is now empty and nothing is unlinked: the root has no
            // parent descriptor here, so delete_path removes it by path afterwards.
            if (!stack.empty() && ::unlinkat(stack.back().dir->fd(), name.c_str(), AT_REMOVEDIR) != 0)
                failure = errno;
            continue;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const int dir_fd = top.dir->fd();
        if (!listed_as_directory(dir_fd, *entry)) {
            if (::unlinkat(dir_fd, name.c_str(), 0) != 0) failure = errno;
            continue;
        }
        const std::string path = join_path(top.path, name);
        {
            // The hook runs after the entry was classed as a folder and before it is opened, which
            // is exactly the interval in which a swap must be handled by the open below.
            const std::lock_guard lock(g_hook_mutex);
            if (g_delete_walk_hook) g_delete_walk_hook(path);
        }
        // Opening relative to the parent's descriptor keeps the walk in the folder already open,
        // even if a folder higher up is renamed meanwhile.
        const int sub = ::openat(dir_fd, name.c_str(), kDirectoryFlags);
        if (sub < 0) {
            // No longer a folder (a link or a file took its place): unlink
            // the entry itself.
            if (errno == ENOTDIR || errno == ELOOP) {
                if (::unlinkat(dir_fd, name.c_str(), 0) != 0) failure = errno;
            } else {
                failure = errno;
            }
            continue;
        }
        // The next round reads from this new frame, so the walk goes depth first: for "a/b/c" the
        // removals run c, then b, then a.
        stack.push_back({std::make_unique<platform::FolderEntries>(sub), name, path});
    }
    return failure;
}

// The stored path and name are display text and may differ from the real bytes, so the child probe
// uses the raw path. That probe is skipped for anything not classed as a directory.
FileTreeEntry entry_from(std::string_view path, bool directory, mode_t mode) {
    FileTreeEntry entry;
    entry.path = path_display_text(path);
    entry.name = file_name_text(path);
    entry.kind = directory ? "directory" : "file";
    entry.readonly = mode_is_readonly(mode);
    entry.has_children = directory && directory_has_children(path);
    return entry;
}

// Whether two path texts name the same components ("/"-separated, repeated
// separators and "." ignored, names compared exactly).
bool same_components(std::string_view a, std::string_view b) {
    // The leading "/" is compared separately so that "/a/b" and "a/b", which differ only in their
    // start, are told apart.
    return a.starts_with('/') == b.starts_with('/') && path_components(a) == path_components(b);
}

// Resolves links and ".." through realpath, which needs the path to exist. The error holds the
// cause alone, and move_path adds which side failed.
Result<std::string> canonical(const std::string& path) {
    if (has_nul(path)) return make_error(os_error_text(EINVAL));
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return make_error(last_os_error_text());
    return std::string(resolved);
}

// A missing parent, one that cannot be inspected and one that is not a folder all give the
// caller's message, without the system's cause.
Status check_parent_directory(std::string_view parent, std::string_view message) {
    struct stat st {};
    if (stat_path(parent, st) != 0 || !S_ISDIR(st.st_mode)) return make_error(std::string(message));
    return {};
}

}  // namespace

// Stops at the first entry other than "." and "..", so the cost does not grow with the size of the
// folder.
bool directory_has_children(std::string_view path) {
    if (has_nul(path)) return false;
    DIR* dir = ::opendir(std::string(path).c_str());
    if (dir == nullptr) return false;
    bool found = false;
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Clearing it before each call is what makes the two distinguishable.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            found = errno != 0;  // an error in place of the first item counts
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

Result<std::vector<FileTreeEntry>> list_dir(std::string_view path) {
    if (has_nul(path)) return make_error("Unable to list directory: " + os_error_text(EINVAL));
    DIR* dir = ::opendir(std::string(path).c_str());
    if (dir == nullptr) return make_error("Unable to list directory: " + last_os_error_text());
    // Pairs an entry with its sort key, so the lower-casing is done once per entry instead of in
    // each comparison.
    struct Listed {
        FileTreeEntry entry;
        std::string key;
    };
    std::vector<Listed> listed;
    // This descriptor belongs to the DIR stream and is closed by closedir, so it must not be
    // closed separately.
    const int dir_fd = ::dirfd(dir);
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(dir);
        if (item == nullptr) {
            if (errno != 0) {
                // Saved before closedir, which may overwrite errno.
                const int err = errno;
                ::closedir(dir);
                return make_error("Unable to read directory entry: " + os_error_text(err));
            }
            break;
        }
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dir_fd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry removed since the listing named it is simply gone.
            if (errno == ENOENT) continue;
            const int err = errno;
            ::closedir(dir);
            return make_error("Unable to inspect directory entry: " + os_error_text(err));
        }
        // The mode decides only when the listing gives no type. Since links are not followed, a
        // link to a folder is listed as "file", and its readonly flag comes from the link's own
        // mode.
        const bool directory = item->d_type == DT_DIR || (item->d_type == DT_UNKNOWN && S_ISDIR(st.st_mode));
        const std::string child = join_path(path, name);
        listed.push_back({entry_from(child, directory, st.st_mode), full_lower_case(name)});
    }
    ::closedir(dir);
    // Folder "src" comes before file "a.txt" whatever their names. "README" and "readme" share the
    // key "readme", so the stable sort keeps them in listing order.
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        const bool a_dir = a.entry.kind == "directory";
        const bool b_dir = b.entry.kind == "directory";
        if (a_dir != b_dir) return a_dir;
        return a.key < b.key;
    });
    std::vector<FileTreeEntry> out;
    out.reserve(listed.size());
    for (auto& item : listed)
        out.push_back(std::move(item.entry));
    return out;
}

// Following links means that a link to a folder is reported as "directory" here, whereas list_dir
// reports the same entry as "file".
Result<FileTreeEntry> build_file_tree_entry(std::string_view path) {
    struct stat st {};
    if (const int err = stat_path(path, st); err != 0)
        return make_error("Unable to inspect path: " + os_error_text(err));
    return entry_from(path, S_ISDIR(st.st_mode), st.st_mode);
}

// Trimming serves only the emptiness test, so surrounding spaces stay part of the name. The ".."
// test looks anywhere in the text, so "a..b" is refused as well as "..".
Status validate_entry_name(std::string_view name) {
    if (trim_white_space(name).empty()) return make_error("Name cannot be empty");
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
        name.find("..") != std::string_view::npos) {
        return make_error("Name cannot contain path separators or parent traversal");
    }
    return {};
}

// Creates a single level: the parent must already be a folder, and mkdir fails if the name is
// taken, so an existing folder is not reported as newly created.
Result<FileTreeEntry> create_dir(std::string_view parent, std::string_view name) {
    if (auto valid = validate_entry_name(name); !valid) return std::move(valid).error();
    if (auto dir = check_parent_directory(parent, "Parent path is not a directory"); !dir)
        return std::move(dir).error();
    const std::string target = join_path(parent, name);
    if (has_nul(target)) return make_error("Unable to create directory: " + os_error_text(EINVAL));
    // The process umask removes bits from this mode: with umask 022 the folder gets 0755.
    if (::mkdir(target.c_str(), 0777) != 0)
        return make_error("Unable to create directory: " + last_os_error_text());
    return build_file_tree_entry(target);
}

Result<FileTreeEntry> create_file(std::string_view parent, std::string_view name) {
    if (auto valid = validate_entry_name(name); !valid) return std::move(valid).error();
    if (auto dir = check_parent_directory(parent, "Parent path is not a directory"); !dir)
        return std::move(dir).error();
    const std::string target = join_path(parent, name);
    if (has_nul(target)) return make_error("Unable to create file: " + os_error_text(EINVAL));
    // Create-new: never truncates an existing file, never writes through a
    // (dangling) link that holds the name.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return make_error("Unable to create file: " + last_os_error_text());
    ::close(fd);
    return build_file_tree_entry(target);
}

// Removes a link itself, not what it points to. The first inspection follows links and picks the
// wording, so deleting a link to a folder still reports failures as a directory deletion. The
// second one, which does not follow them, decides how to delete.
Status delete_path(std::string_view path) {
    struct stat st {};
    if (const int err = stat_path(path, st); err != 0)
        return make_error("Unable to inspect path: " + os_error_text(err));
    const bool folder = S_ISDIR(st.st_mode);
    const std::string prefix = folder ? "Unable to delete directory: " : "Unable to delete file: ";
    const std::string text(path);
    struct stat own {};
    if (const int err = lstat_path(path, own); err != 0) return make_error(prefix + os_error_text(err));
    if (!S_ISDIR(own.st_mode)) {
        if (::unlink(text.c_str()) != 0) return make_error(prefix + last_os_error_text());
        return {};
    }
    // If the folder was replaced by a link after the inspection, this open fails instead of
    // emptying the link's destination.
    const int fd = ::open(text.c_str(), kDirectoryFlags);
    if (fd < 0) return make_error(prefix + last_os_error_text());
    // remove_contents takes over the descriptor, so there is no close here on either outcome.
    if (const int err = remove_contents(fd, text); err != 0) return make_error(prefix + os_error_text(err));
    // rmdir accepts only an empty folder, so an entry added after the walk makes the deletion fail
    // rather than vanish with the folder.
    if (::rmdir(text.c_str()) != 0) return make_error(prefix + last_os_error_text());
    return {};
}

Result<FileTreeEntry> rename_path(const PathNameRequest& request) {
    if (auto valid = validate_entry_name(request.name); !valid) return std::move(valid).error();
    const auto parent = parent_path_text(request.path);
    if (!parent) return make_error("Path has no parent directory");
    // The entry stays in its folder: "src/a.txt" renamed to "b.txt" becomes "src/b.txt". A bare
    // "a.txt" has the parent "", and the target is then just the new name.
    const std::string target = join_path(*parent, request.name);
    // Renaming an entry to its own name changes nothing.
    if (last_component(request.path) != request.name) {
        // A target that already exists comes back as an error here. The name comparison above
        // keeps an unchanged name from colliding with the entry itself.
        if (const int err = rename_no_replace(request.path, target); err != 0)
            return make_error("Unable to rename path: " + os_error_text(err));
    }
    return build_file_tree_entry(target);
}

// The suffix goes before the last extension: "notes.tar.gz" becomes "notes.tar-copy.gz". ".env"
// becomes ".env-copy" and "a." becomes "a.-copy". A folder "v1.2" becomes "v1.2-copy", because a
// dot in its name starts no extension.
std::string copy_name_for(std::string_view name, bool folder_or_link) {
    std::string out(name);
    if (folder_or_link) return out + "-copy";
    const size_t dot = name.rfind('.');
    // A leading dot starts no extension, and an empty extension counts as none.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return out + "-copy";
    return std::string(name.substr(0, dot)) + "-copy." + std::string(name.substr(dot + 1));
}

// Puts the copy beside its source under the name from copy_name_for. No further number is tried,
// so copying "b.txt" twice fails the second time while "b-copy.txt" exists.
Result<FileTreeEntry> copy_path(std::string_view path) {
    struct stat st {};
    if (const int err = stat_path(path, st); err != 0)
        return make_error("Unable to inspect path: " + os_error_text(err));
    struct stat own {};
    const bool link = lstat_path(path, own) == 0 && S_ISLNK(own.st_mode);
    const auto parent = parent_path_text(path);
    if (!parent) return make_error("Path has no parent directory");
    // Also empty for a name that is not valid UTF-8, so such an entry is refused here.
    const std::string name = file_name_text(path);
    if (name.empty()) return make_error("Path has no file name");
    // st describes the link's destination, so without the link test a link to a folder would be
    // copied as that folder.
    const bool folder = S_ISDIR(st.st_mode) && !link;
    const std::string target = join_path(*parent, copy_name_for(name, folder || link));
    struct stat taken {};
    // lstat_path also finds a dangling link, which would hold the name although nothing lies
    // behind it. This check precedes the link refusal, so a taken name is the error reported
    // first.
    if (lstat_path(target, taken) == 0) return make_error("Target path already exists");
    if (link) return make_error("Path is not a file or directory");
    if (folder) {
        if (auto copied = copy_directory_recursive(std::string(path), target); !copied)
            return std::move(copied).error();
    } else if (S_ISREG(st.st_mode)) {
        // copy_regular_file reports the bare cause, so the prefix is added here. The folder copy's
        // messages already carry theirs and pass through unchanged.
        if (auto copied = copy_regular_file(std::string(path), target); !copied)
            return make_error("Unable to copy file: " + copied.message());
    } else {
        return make_error("Path is not a file or directory");
    }
    return build_file_tree_entry(target);
}

// Moves an entry into another folder under its present name. Links are refused before the target
// is looked at.
Result<FileTreeEntry> move_path(const PathMoveRequest& request) {
    struct stat st {};
    if (const int err = stat_path(request.path, st); err != 0)
        return make_error("Unable to inspect path: " + os_error_text(err));
    struct stat own {};
    if (lstat_path(request.path, own) == 0 && S_ISLNK(own.st_mode))
        return make_error("Only files and directories can be moved from the file tree");
    if (auto dir = check_parent_directory(request.parent, "Target path is not a directory"); !dir)
        return std::move(dir).error();
    const auto name = last_component(request.path);
    if (!name) return make_error("Path has no file name");
    const std::string target = join_path(request.parent, *name);
    // Has to precede the check for a taken target: moving "a/b.txt" into "a" yields "a/b.txt"
    // again, which exists because it is the source. The entry is then returned unchanged.
    if (same_components(target, request.path)) return build_file_tree_entry(request.path);
    struct stat taken {};
    if (lstat_path(target, taken) == 0) return make_error("Target path already exists");
    // Only a folder can contain its own destination. Both sides are resolved first, so that a link
    // or ".." in the text cannot hide that, say, "a" is being moved into "a/b".
    if (S_ISDIR(st.st_mode)) {
        auto source = canonical(request.path);
        if (!source) return make_error("Unable to resolve source directory: " + source.message());
        auto parent = canonical(request.parent);
        if (!parent) return make_error("Unable to resolve target directory: " + parent.message());
        if (path_within_root(*source, *parent))
            return make_error("A directory cannot be moved into itself or one of its descendants");
    }
    if (const int err = rename_no_replace(request.path, target); err != 0) {
        // The name can be taken between the lstat check and the rename, so this late collision
        // gets the same message as the early one.
        if (err == EEXIST) return make_error("Target path already exists");
        return make_error("Unable to move path: " + os_error_text(err));
    }
    return build_file_tree_entry(target);
}

Status reveal_path_in_file_explorer(std::string_view path) {
    struct stat st {};
    if (const int err = stat_path(path, st); err != 0)
        return make_error("Unable to inspect path: " + os_error_text(err));
    // A relative path has meaning only against this process's working directory, so it is joined
    // to it: "src/a" under "/w" becomes "/w/src/a". Links and ".." are left as they are.
    std::string absolute(path);
    if (!absolute.starts_with('/')) {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return make_error("Unable to reveal path: " + last_os_error_text());
        absolute = join_path(cwd, absolute);
    }
    // A returned value is the failure text, and an empty optional means success.
    if (auto failure = platform::reveal_in_file_manager(absolute))
        return make_error("Unable to reveal path: " + *failure);
    return {};
}

// Passing an empty function removes the hook. The call waits for a running hook to finish, since
// both take the same mutex.
void set_delete_walk_hook(std::function<void(const std::string& path)> hook) {
    const std::lock_guard lock(g_hook_mutex);
    g_delete_walk_hook = std::move(hook);
}

std::string to_json_text(const FileTreeEntry& entry) {
    json::JsonWriter w;
    w.begin_object()
        .field("path", entry.path)
        .field("name", entry.name)
        .field("kind", entry.kind)
        .field("readonly", entry.readonly)
        .field("has_children", entry.has_children)
        .end_object();
    return std::move(w).text();
}

// Fields are read in a fixed order and the first failure is returned unchanged, so a request with
// two bad fields reports "path" first.
Result<PathNameRequest> read_path_name_request(const nlohmann::json& value) {
    auto fields = RequestFields::open(value, "struct PathNameRequest", {"path", "name"}, true);
    if (!fields) return std::move(fields).error();
    auto path = fields->text("path");
    if (!path) return std::move(path).error();
    auto name = fields->text("name");
    if (!name) return std::move(name).error();
    return PathNameRequest{std::move(*path), std::move(*name)};
}

// Here "parent" is the destination folder, not the folder that holds "path" now.
Result<PathMoveRequest> read_path_move_request(const nlohmann::json& value) {
    auto fields = RequestFields::open(value, "struct PathMoveRequest", {"path", "parent"}, true);
    if (!fields) return std::move(fields).error();
    auto path = fields->text("path");
    if (!path) return std::move(path).error();
    auto parent = fields->text("parent");
    if (!parent) return std::move(parent).error();
    return PathMoveRequest{std::move(*path), std::move(*parent)};
}

}  // namespace brackwen::workspace
