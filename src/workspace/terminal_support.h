#pragma once

// What the terminal sessions and the workspace watcher share: the event sink
// their threads emit into, the registry those threads run in, and a lock
// that stays unavailable once an exception escaped while it was held.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/app_handle.h"

namespace brackwen::workspace {

// The way background threads reach the interface. Threads hold it shared;
// once closed (after the host's loop has ended) an emit does nothing, so no
// thread ever emits into a destroyed host. An emit only enqueues: nothing
// here waits for the main loop. It is itself an application handle, so the
// host can hand it to every command body in its own place.
class EventSink final : public AppHandle {
  public:
    explicit EventSink(AppHandle* app) : app_(app) {}
    void emit(std::string_view event, std::string payload_json) override;
    void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
    void close();
    bool closed() const;

  private:
    mutable std::mutex mutex_;
    AppHandle* app_;
};

// The open sink for `app` (one per handle until it is closed); a null handle
// gives a sink that drops everything.
std::shared_ptr<EventSink> background_sink(AppHandle* app);
// Closes every sink handed out so far; later calls hand out fresh ones. A
// closed sink stays allocated for the rest of the process, so a worker that
// still holds its plain pointer reaches a no-op, never freed memory.
void close_background_sinks();

// One thread of the registry. wait() returns once its body has returned.
class BackgroundThread {
  public:
    void wait();
    bool finished() const;
    // Called by the thread itself as its body returns.
    void mark_done();

  private:
    mutable std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
};

// How long the shutdown waits for the registry's threads.
inline constexpr std::chrono::milliseconds kBackgroundJoinBound{2000};

// Starts `body` on a registry thread (terminal readers and waiters, the
// watcher). Throws std::system_error when no thread can be started.
std::shared_ptr<BackgroundThread> start_background_thread(std::function<void()> body);
// Joins the registry's threads, waiting at most `bound` in all; a thread
// still running then is detached. True when every thread was joined.
bool join_background_threads(std::chrono::milliseconds bound = kBackgroundJoinBound);
std::size_t running_background_threads();

// A mutex that becomes unavailable when an exception escapes while it is
// held (the guard sees the unwinding).
class PoisonableMutex {
  public:
    class Guard {
      public:
        explicit Guard(PoisonableMutex& owner)
            : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
        }
        // False when an earlier holder left the lock by an exception.
        bool available() const { return !owner_.poisoned_; }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        PoisonableMutex& owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };
    Guard lock() { return Guard(*this); }

  private:
    std::mutex mutex_;
    bool poisoned_ = false;  // under mutex_
};

}  // namespace brackwen::workspace
