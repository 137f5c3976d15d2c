/*
 * Turns file changes below one workspace folder into batched JSON events. A background thread runs
 * run_workspace_watcher_loop, which pulls messages from an InotifyInbox, filters and collects
 * their paths in a WatchBatch, and emits the batch after a silence, at a certain age or on stop.
 * One process-wide slot holds the active watcher, and its mutex guards starting, replacing and
 * stopping. A stop travels through an eventfd shared by the slot and the inbox, and the loop sends
 * what is pending before it returns.
 */
#include "workspace/watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/debug_log.h"
#include "base/os_error.h"
#include "base/unicode.h"
#include "workspace/terminal_support.h"

namespace brackwen::workspace {

namespace {

// Splits on slashes and drops empty parts, so "/a//b/" gives "a" and "b". The views point into
// `path`, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Trailing slashes go, but a lone "/" stays: "/w//" becomes "/w".
std::string watch_path_comparison_form(std::string_view path) {
    std::string out(path);
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

std::string watch_path_display_form(std::string_view path) {
    // The longer prefix is tested first because it also begins with the shorter one:
    // "\\?\UNC\server\share" becomes "\\server\share", while "\\?\C:\x" becomes "C:\x".
    if (path.size() > 7 && starts_with(path, "\\\\?\\UNC\\")) return "\\\\" + std::string(path.substr(8));
    if (starts_with(path, "\\\\?\\")) return std::string(path.substr(4));
    return std::string(path);
}

// Case is ignored here, so "Dist" counts too, unlike the exact names of the tree walk. The inotify
// watch is given this same test.
bool is_ignored_watch_name(std::string_view name) {
    for (std::string_view ignored : {"node_modules", "target", ".git", "dist"}) {
        if (ascii_iequals(name, ignored)) return true;
    }
    return false;
}

// Relative paths sort before absolute ones, then whole components are compared: "/a/b" comes
// before "/a-b", although as plain text '-' is less than '/'. "/a/b" and "/a/b/" are equivalent in
// this order.
bool ComponentOrder::operator()(const std::string& a, const std::string& b) const {
    const bool a_abs = !a.empty() && a.front() == '/';
    const bool b_abs = !b.empty() && b.front() == '/';
    if (a_abs != b_abs) return a_abs < b_abs;
    const auto ca = components(a);
    const auto cb = components(b);
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

// Returns true when the change counts as recorded, and false for an ignored name or a path already
// held.
bool queue_workspace_change(std::string_view root, const std::string& path, WatchBatch& batch) {
    // Only the components below the root are looked at, so a workspace that
    // itself lies inside a folder named "dist" still reports.
    const auto root_parts = components(root);
    auto parts = components(path);
    const bool same_kind = starts_with(root, "/") == starts_with(path, "/");
    const bool below_root = same_kind && parts.size() >= root_parts.size() &&
                            std::equal(root_parts.begin(), root_parts.end(), parts.begin());
    // With root "/x/dist" and path "/x/dist/a/b" the check starts at index 2 and sees only "a" and
    // "b". A path that is not below the root has all its components checked.
    const std::size_t first = below_root ? root_parts.size() : 0;
    for (std::size_t i = first; i < parts.size(); ++i) {
        if (is_ignored_watch_name(parts[i])) return false;
    }
    if (batch.overflow) return true;
    // The size is tested before the insert, so the insert below cannot push the set past
    // kMaxPendingChanges. One change too many swaps the single paths for the overflow flag, and
    // later changes need no storage until the batch is taken.
    if (batch.paths.size() >= kMaxPendingChanges) {
        batch.paths.clear();
        batch.overflow = true;
        return true;
    }
    return batch.paths.insert(path).second;
}

// Hands over the pending changes as compact JSON and empties the batch, but leaves `started` to
// the caller. On overflow the root stands in for all paths.
std::optional<std::string> take_workspace_changes(std::string_view root, WatchBatch& batch) {
    if (batch.paths.empty() && !batch.overflow) return std::nullopt;
    nlohmann::ordered_json payload;
    payload["root"] = watch_path_display_form(root);
    auto paths = nlohmann::ordered_json::array();
    if (batch.overflow) {
        paths.push_back(watch_path_display_form(root));
    } else {
        for (const auto& path : batch.paths)
            paths.push_back(watch_path_display_form(path));
    }
    payload["paths"] = std::move(paths);
    payload["overflow"] = batch.overflow;
    batch.paths.clear();
    batch.overflow = false;
    // File names may hold bytes that are not valid UTF-8; the replace handler substitutes them,
    // where the default would throw.
    return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

void flush(EventSink& sink, std::string_view root, WatchBatch& batch) {
    if (auto payload = take_workspace_changes(root, batch))
        sink.emit(kWorkspaceFilesChangedEvent, std::move(*payload));
}

// An empty path means the root itself, and an absolute one is kept. With root "/w", "a.txt"
// becomes "/w/a.txt".
std::string resolve_change_path(const std::string& root, const std::string& path) {
    if (path.empty()) return root;
    if (path.front() == '/') return path;
    if (!root.empty() && root.back() == '/') return root + path;
    return root + "/" + path;
}

}  // namespace

void run_workspace_watcher_loop(EventSink& sink, const std::string& root, WatcherInbox& inbox,
                                WatcherClock& clock) {
    const std::string root_form = watch_path_comparison_form(root);
    WatchBatch batch;
    for (;;) {
        auto message = inbox.next(kWatcherSilence);
        // A wait that ends without a message closes the batch; with nothing pending, flush emits
        // nothing.
        if (!message) {
            batch.started.reset();
            flush(sink, root, batch);
            continue;
        }
        if (message->kind == WatcherMessage::Kind::stop) {
            flush(sink, root, batch);
            return;
        }
        if (message->kind == WatcherMessage::Kind::failure) continue;
        bool recorded = false;
        if (message->kind == WatcherMessage::Kind::overflow) {
            // The kernel dropped events: the interface reloads every folder.
            batch.paths.clear();
            batch.overflow = true;
            recorded = true;
        } else {
            if (message->change == WatcherMessage::Change::access) continue;
            std::vector<std::string> paths = message->paths;
            if (paths.empty()) paths.push_back(root);
            for (const auto& raw : paths) {
                const std::string path = resolve_change_path(root, raw);
                const std::string form = watch_path_comparison_form(path);
                // The slash after the prefix keeps siblings out: for root "/w", "/work/a" begins
                // with the same text but is not inside.
                const bool inside =
                    form == root_form ||
                    (starts_with(form, root_form) && (root_form == "/" || form[root_form.size()] == '/'));
                if (!inside) continue;
                if (queue_workspace_change(root, path, batch)) recorded = true;
            }
        }
        if (!recorded) continue;
        const auto now = clock.now();
        // The age runs from the first recorded change, so a steady stream without a silence is
        // still sent in batches. It is looked at only when another change is recorded; otherwise
        // the silence branch sends the batch.
        if (!batch.started) {
            batch.started = now;
        } else if (now - *batch.started >= kWatcherBatchAge) {
            batch.started.reset();
            flush(sink, root, batch);
        }
    }
}

// ---- the inotify inbox and the watcher slot ----------------------------------

namespace {

// Renames are passed on as modify. The paths are moved over after the switch for every kind but
// overflow, which returns early.
WatcherMessage message_of(platform::FsChange change) {
    WatcherMessage message;
    switch (change.kind) {
        case platform::FsChangeKind::overflow:
            message.kind = WatcherMessage::Kind::overflow;
            return message;
        case platform::FsChangeKind::create:
            message.change = WatcherMessage::Change::create;
            break;
        case platform::FsChangeKind::modify:
        case platform::FsChangeKind::rename:
            message.change = WatcherMessage::Change::modify;
            break;
        case platform::FsChangeKind::remove:
            message.change = WatcherMessage::Change::remove;
            break;
        case platform::FsChangeKind::other:
            message.change = WatcherMessage::Change::other;
            break;
    }
    message.paths = std::move(change.paths);
    return message;
}

// Reads the recursive inotify watch and the stop descriptor on the watcher
// thread itself: each record is one message; after a stop what the kernel
// still holds is read, then Stop is the last message.
class InotifyInbox final : public WatcherInbox {
  public:
    InotifyInbox(std::unique_ptr<platform::RecursiveInotify> watch, int stop_fd)
        : watch_(std::move(watch)), stop_fd_(stop_fd) {}
    ~InotifyInbox() override { ::close(stop_fd_); }

    std::optional<WatcherMessage> next(std::chrono::milliseconds wait) override {
        for (;;) {
            // Queued messages go out before the stop is considered, so changes read along with the
            // stop signal still reach the loop.
            if (!queued_.empty()) {
                WatcherMessage message = std::move(queued_.front());
                queued_.pop_front();
                return message;
            }
            if (stopping_) {
                // One last read of what the kernel holds: a writer that goes
                // on cannot hold the stop back.
                if (!drained_) {
                    drained_ = true;
                    if (read()) continue;
                }
                return WatcherMessage(WatcherMessage::Kind::stop);
            }
            pollfd fds[2] = {{watch_->fd(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            const int ready = ::poll(fds, 2, static_cast<int>(wait.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return WatcherMessage{WatcherMessage::Kind::failure};
            if (ready == 0) return std::nullopt;
            // The stop descriptor is not read and stays readable, so stopping_ keeps later calls
            // from polling it again.
            if (fds[1].revents & POLLIN) stopping_ = true;
            if (fds[0].revents & POLLIN) read();
        }
    }

  private:
    bool read() {
        std::vector<platform::FsChange> changes;
        std::vector<std::string> warnings;
        const bool any = watch_->read_changes(changes, warnings);
        for (const auto& warning : warnings)
            write_debug_log("WARN", warning);
        for (auto& change : changes)
            queued_.push_back(message_of(std::move(change)));
        return any;
    }

    std::unique_ptr<platform::RecursiveInotify> watch_;
    int stop_fd_;
    bool stopping_ = false;
    bool drained_ = false;
    std::deque<WatcherMessage> queued_;
};

class SteadyClock final : public WatcherClock {
  public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};

struct ActiveWatcher {
    std::string root;
    int stop_fd = -1;  // the slot's copy; the inbox owns another
    std::shared_ptr<BackgroundThread> thread;

    // An eventfd write needs the full eight bytes. Both descriptors refer to one counter, so the
    // inbox still sees the signal after this copy is closed. Call it once per watcher, as stop_fd
    // is -1 afterwards.
    void post_stop() {
        const std::uint64_t one = 1;
        (void)!::write(stop_fd, &one, sizeof one);
        ::close(stop_fd);
        stop_fd = -1;
    }
};

struct Slot {
    PoisonableMutex lock;
    std::optional<ActiveWatcher> active;
    platform::RecursiveInotify::AddWatch add_watch = nullptr;
};

// The slot is never deleted, so it stays usable while static objects are destroyed at exit.
Slot& slot() {
    static auto* s = new Slot;
    return *s;
}

constexpr std::string_view kSlotUnavailable = "Workspace watcher state is unavailable";

std::string watch_failure_text(int error, const std::string& path) {
    // For an inotify watch ENOSPC means that the watch limit is reached, while the general text
    // for it speaks of disk space.
    if (error == ENOSPC) return "OS file watch limit reached. about " + path;
    return os_error_text(error) + " about " + path;
}

void stop_and_wait(ActiveWatcher& watcher) {
    watcher.post_stop();
    watcher.thread->wait();
}

}  // namespace

void set_watcher_add_watch(platform::RecursiveInotify::AddWatch add) {
    auto guard = slot().lock.lock();
    slot().add_watch = add;
}

Result<bool> start_workspace_watcher(AppHandle* app, const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return make_error("Unable to inspect workspace: " + last_os_error_text());
    if (!S_ISDIR(info.st_mode)) return make_error("Workspace watcher path is not a directory");

    std::optional<ActiveWatcher> previous;
    {
        auto guard = slot().lock.lock();
        if (!guard.available()) return make_error(std::string(kSlotUnavailable));
        // Asking for the folder already watched changes nothing and returns false; true means a
        // new watcher was started.
        if (slot().active &&
            watch_path_comparison_form(slot().active->root) == watch_path_comparison_form(path))
            return false;

        // The new watch is built fully before the active watcher is replaced, so an error returned
        // up to the thread's start leaves the previous one running.
        auto watch = std::make_unique<platform::RecursiveInotify>(path, is_ignored_watch_name);
        if (slot().add_watch) watch->set_add_watch(slot().add_watch);
        if (const int error = watch->open(); error != 0)
            return make_error("Unable to create workspace watcher: " + os_error_text(error));
        std::string failed_path;
        if (const int error = watch->watch_tree(failed_path); error != 0)
            return make_error("Unable to watch workspace: " + watch_failure_text(error, failed_path));

        const int stop_fd = ::eventfd(0, EFD_CLOEXEC);
        if (stop_fd < 0) return make_error("Unable to create workspace watcher: " + last_os_error_text());
        // Each side gets its own descriptor to close: the slot in post_stop, the inbox in its
        // destructor.
        const int inbox_stop = ::fcntl(stop_fd, F_DUPFD_CLOEXEC, 0);
        if (inbox_stop < 0) {
            ::close(stop_fd);
            return make_error("Unable to create workspace watcher: " + last_os_error_text());
        }
        auto inbox = std::make_shared<InotifyInbox>(std::move(watch), inbox_stop);
        ActiveWatcher fresh{path, stop_fd, nullptr};
        try {
            fresh.thread = start_background_thread([sink = background_sink(app), root = path, inbox] {
                SteadyClock clock;
                run_workspace_watcher_loop(*sink, root, *inbox, clock);
            });
        } catch (const std::system_error& failure) {
            ::close(stop_fd);
            return make_error("Unable to watch workspace: " + std::string(failure.what()));
        }
        previous = std::move(slot().active);
        slot().active = std::move(fresh);
    }
    // The old watcher is stopped outside the lock; its last batch carries
    // its own root.
    if (previous) stop_and_wait(*previous);
    return true;
}

Result<bool> stop_workspace_watcher() {
    std::optional<ActiveWatcher> active;
    {
        auto guard = slot().lock.lock();
        if (!guard.available()) return make_error(std::string(kSlotUnavailable));
        active = std::move(slot().active);
        // Moving from an optional leaves it engaged, so it is reset to mark the slot as empty.
        slot().active.reset();
    }
    if (!active) return false;
    stop_and_wait(*active);
    return true;
}

// Takes the watcher out of the slot like stop_workspace_watcher, but posts the stop without
// calling wait on the thread.
void signal_workspace_watcher_stop() {
    std::optional<ActiveWatcher> active;
    {
        auto guard = slot().lock.lock();
        if (!guard.available()) return;
        active = std::move(slot().active);
        slot().active.reset();
    }
    if (active) active->post_stop();
}

}  // namespace brackwen::workspace
