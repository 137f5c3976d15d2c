/*
 * Keeps an inotify watch on the directories of a tree and turns the kernel's events into FsChange
 * records. The map paths_ links each watch descriptor to a path relative to the root, with "" for
 * the root itself. After open(), watch_tree fills the map; read_changes then looks up each event
 * in it and keeps it in step as directories appear, move or vanish. Nothing here locks that state,
 * so calls on one object must not overlap.
 */
#include "platform/inotify.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace brackwen::platform {

namespace {

// IN_IGNORED and IN_Q_OVERFLOW are not listed because the kernel sends them unasked.
constexpr std::uint32_t kChangeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                      IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

int system_add_watch(int fd, const char* path, std::uint32_t mask) {
    return ::inotify_add_watch(fd, path, mask);
}

bool is_dot(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The slash check keeps siblings apart: "src" covers "src" and "src/a" but not "src2/a". The empty
// path is the root and covers everything.
bool has_prefix_dir(const std::string& path, const std::string& dir) {
    if (dir.empty()) return true;
    return path == dir ||
           (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

}  // namespace

RecursiveInotify::RecursiveInotify(std::string root, SkipDirectory skip)
    : root_(std::move(root)), skip_(std::move(skip)), add_watch_(system_add_watch) {}

RecursiveInotify::~RecursiveInotify() {
    if (fd_ >= 0) ::close(fd_);
}

int RecursiveInotify::open() {
    // Non-blocking, because read_changes reads until the queue is empty and would otherwise hang
    // there.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return fd_ < 0 ? errno : 0;
}

std::string RecursiveInotify::join(std::string_view parent, std::string_view name) {
    // A child of the root is "a", not "/a"; the relative paths in the map never start with a
    // slash.
    if (parent.empty()) return std::string(name);
    std::string out(parent);
    out += '/';
    out += name;
    return out;
}

std::string RecursiveInotify::full_path(std::string_view relative) const {
    if (relative.empty()) return root_;
    std::string out = root_;
    // A root of "/" already ends in a slash and gives "/a", not "//a".
    if (out.empty() || out.back() != '/') out += '/';
    out += relative;
    return out;
}

std::vector<std::string> RecursiveInotify::watched() const {
    std::vector<std::string> out;
    for (const auto& [wd, path] : paths_)
        out.push_back(path);
    std::sort(out.begin(), out.end());
    return out;
}

int RecursiveInotify::watch_directory(const std::string& relative, bool is_root) {
    // Below the root a watch never follows a link and refuses anything but a
    // directory, so a name swapped for a link between listing and watching
    // cannot lead the watch outside the tree.
    const std::uint32_t mask = kChangeMask | IN_ONLYDIR | (is_root ? 0U : IN_DONT_FOLLOW);
    const int wd = add_watch_(fd_, full_path(relative).c_str(), mask);
    if (wd < 0) return errno;
    // A directory that is already watched gives its old descriptor again, so this overwrites its
    // path instead of adding a second entry.
    paths_[wd] = relative;
    return 0;
}

int RecursiveInotify::watch_tree(std::string& failed_path) {
    // Without a warnings list, a failure such as reaching the watch limit ends the walk and is
    // returned.
    return watch_subtree("", nullptr, failed_path, nullptr);
}

// Walks with a list of pending directories instead of recursion. With report set, each entry found
// is also reported as created, since what was in a new folder before its watch causes no event.
int RecursiveInotify::watch_subtree(const std::string& relative, std::vector<FsChange>* report,
                                    std::string& failed_path, std::vector<std::string>* warnings) {
    std::vector<std::string> pending{relative};
    while (!pending.empty()) {
        const std::string dir = std::move(pending.back());
        pending.pop_back();
        // Watch first, then list: an entry created in between is either
        // listed or reported by the new watch.
        const bool is_root = dir.empty() && relative.empty();
        if (const int error = watch_directory(dir, is_root); error != 0) {
            // A subfolder that vanished or is refused is skipped; the root
            // itself must be watched.
            if (!is_root && (error == ENOENT || error == EACCES || error == ENOTDIR)) continue;
            // During later updates a folder that cannot be watched costs only a warning and the
            // walk goes on; a failure at the root is returned in either case.
            if (warnings == nullptr || is_root) {
                failed_path = full_path(dir);
                return error;
            }
            warnings->push_back("Unable to watch workspace folder " + full_path(dir) + ": " +
                                std::strerror(error));
            continue;
        }
        DIR* listing = ::opendir(full_path(dir).c_str());
        if (listing == nullptr) continue;
        while (const dirent* entry = ::readdir(listing)) {
            if (is_dot(entry->d_name)) continue;
            const std::string child = join(dir, entry->d_name);
            if (report) report->push_back({FsChangeKind::create, {full_path(child)}});
            bool directory = entry->d_type == DT_DIR;
            // Some file systems leave the type unknown. lstat does not follow links, so a link to
            // a directory is not walked into.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                directory = ::lstat(full_path(child).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
            }
            // Skipping goes by the bare name at any depth. A skipped directory is still reported,
            // but neither watched nor listed.
            if (directory && !skip_(entry->d_name)) pending.push_back(child);
        }
        ::closedir(listing);
    }
    return 0;
}

// Removing a watch makes the kernel queue an IN_IGNORED event; its descriptor is no longer in the
// map by then, so read_changes passes over it.
void RecursiveInotify::forget_subtree(const std::string& relative) {
    for (auto it = paths_.begin(); it != paths_.end();) {
        if (has_prefix_dir(it->second, relative)) {
            ::inotify_rm_watch(fd_, it->first);
            it = paths_.erase(it);
        } else {
            ++it;
        }
    }
}

void RecursiveInotify::rename_subtree(const std::string& from, const std::string& to) {
    for (auto& [wd, path] : paths_) {
        // A watch stays with its directory through a move, so only the stored path changes. Moving
        // "a/b" to "c" turns "a/b" into "c" and "a/b/x" into "c/x".
        if (has_prefix_dir(path, from)) path = to + path.substr(from.size());
    }
}

void RecursiveInotify::rescan(std::vector<FsChange>& out, std::vector<std::string>& warnings) {
    // Events were lost: directories created meanwhile may be unwatched. Adding
    // a watch again only returns the existing descriptor.
    std::string ignored;
    (void)watch_subtree("", nullptr, ignored, &warnings);
    out.push_back({FsChangeKind::overflow, {}});
}

bool RecursiveInotify::read_changes(std::vector<FsChange>& out, std::vector<std::string>& warnings) {
    // Everything queued is read first, so that a move is known to stay in
    // the tree (its other half is there) or to leave it before the records
    // after it are looked at: a folder moved out reports nothing more.
    struct Record {
        int wd;
        std::uint32_t mask;
        std::uint32_t cookie;
        std::string name;
    };
    std::vector<Record> records;
    // Cookies of all arrivals in this batch; the two halves of one move carry the same cookie.
    std::set<std::uint32_t> arrived;
    // The alignment is needed because the bytes are read as inotify_event structures.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Normally the queue is empty here and read fails with EAGAIN; any other error ends the
        // reading in the same way.
        if (got <= 0) break;
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Events vary in size: len counts the name with its padding of zero bytes, and is 0
            // when there is no name.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            records.push_back({event->wd, event->mask, event->cookie, event->len > 0 ? event->name : ""});
            if (event->mask & IN_MOVED_TO) arrived.insert(event->cookie);
        }
    }
    for (const auto& event : records) {
        // Must come before the lookup: an overflow event has the descriptor -1 and would be
        // dropped as unknown.
        if (event.mask & IN_Q_OVERFLOW) {
            rescan(out, warnings);
            continue;
        }
        const auto dir = paths_.find(event.wd);
        // Drops what is still queued for watches already forgotten, such as those of a folder that
        // left the tree.
        if (dir == paths_.end()) continue;
        if (event.mask & IN_IGNORED) {
            // The kernel has removed this watch and may not use its descriptor for the old path
            // again.
            paths_.erase(dir);
            continue;
        }
        const std::string dir_path = dir->second;
        const bool directory = (event.mask & IN_ISDIR) != 0;
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            out.push_back({FsChangeKind::other, {full_path(dir_path)}});
            continue;
        }
        const std::string relative = join(dir_path, event.name);
        if (event.mask & IN_MOVED_FROM) {
            // Held back until the matching arrival comes up, which then reports both paths as one
            // rename.
            if (arrived.count(event.cookie)) {
                moves_.push_back({event.cookie, relative, directory});
            } else {
                // Moved out of the tree: its watches go with it.
                if (directory) forget_subtree(relative);
                out.push_back({FsChangeKind::remove, {full_path(relative)}});
            }
            continue;
        }
        if (event.mask & IN_MOVED_TO) {
            const auto from = std::find_if(moves_.begin(), moves_.end(),
                                           [&](const PendingMove& m) { return m.cookie == event.cookie; });
            // With no departure on record the entry came from outside the tree; it falls through
            // and is handled like a newly created one.
            if (from != moves_.end()) {
                if (from->directory) rename_subtree(from->relative, relative);
                out.push_back({FsChangeKind::rename, {full_path(from->relative), full_path(relative)}});
                moves_.erase(from);
                continue;
            }
        }
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            out.push_back({FsChangeKind::create, {full_path(relative)}});
            // A new folder may already have contents, so its whole subtree is watched and reported
            // at once.
            if (directory && !skip_(event.name)) {
                std::string ignored;
                (void)watch_subtree(relative, &out, ignored, &warnings);
            }
            continue;
        }
        if (event.mask & IN_DELETE) {
            out.push_back({FsChangeKind::remove, {full_path(relative)}});
            continue;
        }
        // What is left are writes, closes after writing and attribute changes, so one save can
        // give several modify records.
        out.push_back({FsChangeKind::modify, {full_path(relative)}});
    }
    // A departure whose arrival was dropped must not be matched with a later batch.
    moves_.clear();
    // True as soon as an event was read, even if none of them led to a change in out.
    return !records.empty();
}

}  // namespace brackwen::platform
