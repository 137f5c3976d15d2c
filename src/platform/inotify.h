#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brackwen::platform {

// What one inotify record (or one entry found in a new folder) says
// happened. Paths are the root as given joined with the relative path.
enum class FsChangeKind { create, modify, remove, rename, other, overflow };
struct FsChange {
    FsChangeKind kind = FsChangeKind::other;
    std::vector<std::string> paths;  // a rename: the old path, then the new one
};

// A recursive watch of one folder on inotify: one watch per directory, kept
// in step as directories are created, renamed, moved in or out and removed.
// Links are never followed, and directories the skip rule names (below the
// root) are neither entered nor watched. Not thread-safe: one thread reads.
class RecursiveInotify {
  public:
    using SkipDirectory = std::function<bool(std::string_view name)>;
    using AddWatch = int (*)(int fd, const char* path, std::uint32_t mask);

    RecursiveInotify(std::string root, SkipDirectory skip);
    ~RecursiveInotify();
    RecursiveInotify(const RecursiveInotify&) = delete;
    RecursiveInotify& operator=(const RecursiveInotify&) = delete;

    // Creates the inotify instance (non-blocking, close-on-exec); 0 or errno.
    int open();
    // Watches the root and every directory below it. A subdirectory that is
    // gone or refused (ENOENT, EACCES) is skipped; any other failure ends
    // the walk with its errno and the path it concerns in `failed_path`.
    int watch_tree(std::string& failed_path);

    int fd() const { return fd_; }

    // Reads every record the kernel has queued (without blocking) and
    // appends the changes. A failed watch of a new directory adds one line to
    // `warnings`. False when nothing was queued.
    bool read_changes(std::vector<FsChange>& out, std::vector<std::string>& warnings);

    // The path of a relative path: the root joined without a doubled "/".
    std::string full_path(std::string_view relative) const;

    // For tests: the watched directories (relative, "" for the root), and a
    // replacement of inotify_add_watch.
    std::vector<std::string> watched() const;
    void set_add_watch(AddWatch add) { add_watch_ = add; }

  private:
    struct PendingMove {
        std::uint32_t cookie;
        std::string relative;
        bool directory;
    };
    int watch_directory(const std::string& relative, bool is_root);
    // Watches `relative` and everything below; reports each entry found
    // below it as created when `report` is given.
    int watch_subtree(const std::string& relative, std::vector<FsChange>* report, std::string& failed_path,
                      std::vector<std::string>* warnings);
    void forget_subtree(const std::string& relative);
    void rename_subtree(const std::string& from, const std::string& to);
    void rescan(std::vector<FsChange>& out, std::vector<std::string>& warnings);
    static std::string join(std::string_view parent, std::string_view name);

    std::string root_;
    SkipDirectory skip_;
    int fd_ = -1;
    AddWatch add_watch_;
    std::map<int, std::string> paths_;  // watch descriptor -> relative path
    std::vector<PendingMove> moves_;
};

}  // namespace brackwen::platform
