#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "platform/inotify.h"

namespace brackwen::workspace {

class EventSink;

inline constexpr std::string_view kWorkspaceFilesChangedEvent = "brackwen-workspace-files-changed";
inline constexpr std::size_t kMaxPendingChanges = 512;
inline constexpr std::chrono::milliseconds kWatcherSilence{250};
inline constexpr std::chrono::milliseconds kWatcherBatchAge{1000};

// The form two watch roots are compared in: the path with trailing "/"
// removed ("/" stays); letter case and "\" are kept, as the file system
// keeps them.
std::string watch_path_comparison_form(std::string_view path);
// The form paths are shown in: the long-path prefixes removed ("\\?\UNC\"
// becomes "\\", "\\?\" goes); nothing else changes.
std::string watch_path_display_form(std::string_view path);
// node_modules, target, .git and dist, in any ASCII letter case.
bool is_ignored_watch_name(std::string_view name);

// Paths in component order ("a/b" before "a.txt"); separators that only
// differ ("a//b", "a/b/") name the same path.
struct ComponentOrder {
    bool operator()(const std::string& a, const std::string& b) const;
};

// The changes gathered since the last emit; owned by the watcher thread.
struct WatchBatch {
    std::set<std::string, ComponentOrder> paths;
    bool overflow = false;
    std::optional<std::chrono::steady_clock::time_point> started;
};

// Records `path` in the batch; whether a change was recorded.
bool queue_workspace_change(std::string_view root, const std::string& path, WatchBatch& batch);
// The event payload of a non-empty batch, which is then emptied.
std::optional<std::string> take_workspace_changes(std::string_view root, WatchBatch& batch);

// One message of the watcher loop.
struct WatcherMessage {
    enum class Kind { change, failure, overflow, stop };
    enum class Change { any, access, create, modify, remove, other };
    WatcherMessage() = default;
    explicit WatcherMessage(Kind kind_, Change change_ = Change::any, std::vector<std::string> paths_ = {})
        : kind(kind_), change(change_), paths(std::move(paths_)) {}
    Kind kind = Kind::change;
    Change change = Change::any;
    std::vector<std::string> paths;
};

// Where the loop's messages come from; nothing means no message within
// `wait`.
class WatcherInbox {
  public:
    virtual ~WatcherInbox() = default;
    virtual std::optional<WatcherMessage> next(std::chrono::milliseconds wait) = 0;
};
class WatcherClock {
  public:
    virtual ~WatcherClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
};

// The watcher thread's body: batches the inbox's changes under `root` and
// emits them into `sink` until Stop.
void run_workspace_watcher_loop(EventSink& sink, const std::string& root, WatcherInbox& inbox,
                                WatcherClock& clock);

// The commands. Start replies false when the same folder is watched, true
// when a watcher was started (replacing another folder's, which is stopped
// after its last batch); stop replies after the thread has ended.
Result<bool> start_workspace_watcher(AppHandle* app, const std::string& path);
Result<bool> stop_workspace_watcher();
// The shutdown step: takes the watcher out and tells it to stop, without
// waiting (the thread is joined with the background registry).
void signal_workspace_watcher_stop();

// Tests: the inotify_add_watch the next watchers use (nullptr: the system's).
void set_watcher_add_watch(platform::RecursiveInotify::AddWatch add);

}  // namespace brackwen::workspace
