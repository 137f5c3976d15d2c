#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace brackwen {

// A pool of worker threads running queued tasks in submission order.
//
// The asynchronous runtime is a small fixed pool (`min_threads` ==
// `max_threads`). The blocking pool grows on demand: a task that finds every
// thread busy starts a new one (up to `max_threads`), since an agent turn can
// hold a thread for minutes; threads above `min_threads` leave after
// `idle_timeout` without work. An exception escaping a task is caught at the
// task boundary and handed to the task's own failure callback when it has one.
class WorkerPool {
  public:
    struct Options {
        std::string name = "worker";
        std::size_t min_threads = 0;
        std::size_t max_threads = 256;
        std::chrono::milliseconds idle_timeout{10000};
    };

    explicit WorkerPool(Options options);
    ~WorkerPool();  // runs the queued tasks to the end, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    using Task = std::function<void()>;
    // `on_exception` receives the `what()` of an exception escaping `task`
    // (or "unknown exception"); without one the exception is swallowed.
    void submit(Task task, std::function<void(const std::string&)> on_exception = {});

    std::size_t thread_count() const;

    // Waits until no task is queued or running, at most `limit`; true when
    // the pool went idle in time.
    bool wait_idle(std::chrono::milliseconds limit);

    // The process-wide asynchronous runtime and blocking pool, and the serial
    // pool: one thread, so its tasks run one at a time in submission order.
    static WorkerPool& runtime();
    static WorkerPool& blocking();
    static WorkerPool& serial();

  private:
    struct Entry {
        Task task;
        std::function<void(const std::string&)> on_exception;
    };
    void start_thread_locked();
    void worker_loop();

    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable gone_;
    std::deque<Entry> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace brackwen
