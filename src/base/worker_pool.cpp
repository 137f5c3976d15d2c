/*
 * Runs queued tasks on detached threads that all share one mutex, which guards the queue, the
 * counters and the stop flag. submit() queues an entry and may start a thread; worker_loop() takes
 * entries from the front and runs them with the mutex released. `wake_` tells workers about work
 * or shutdown, while `gone_` tells waiters that the pool went idle or lost a thread.
 */
#include "base/worker_pool.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace brackwen {

WorkerPool::WorkerPool(Options options) : options_(std::move(options)) {
    // At least one thread must be allowed, or submit() could queue work that no thread would take.
    // The lower bound then yields to the upper: min 5 with max 3 becomes 3.
    options_.max_threads = std::max<std::size_t>(1, options_.max_threads);
    options_.min_threads = std::min(options_.min_threads, options_.max_threads);
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < options_.min_threads; ++i)
        start_thread_locked();
}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    // Detached threads cannot be joined, so the count reaching zero stands in for it. A task that
    // destroys its own pool would wait here for itself.
    gone_.wait(lock, [&] { return threads_ == 0; });
}

void WorkerPool::submit(Task task, std::function<void(const std::string&)> on_exception) {
    std::lock_guard lock(mutex_);
    queue_.push_back(Entry{std::move(task), std::move(on_exception)});
    // Every idle thread may already have been promised to an earlier task.
    if (idle_ < queue_.size() && threads_ < options_.max_threads) start_thread_locked();
    wake_.notify_one();
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

bool WorkerPool::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return gone_.wait_for(lock, limit, [&] { return queue_.empty() && idle_ == threads_; });
}

void WorkerPool::start_thread_locked() {
    // Counted before the thread runs, so the next submit() already sees it against `max_threads`.
    ++threads_;
    std::thread([this] { worker_loop(); }).detach();
}

void WorkerPool::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        if (queue_.empty()) gone_.notify_all();  // for wait_idle
        // The result is false only when the timeout passed with no work and no stop request.
        const bool woke =
            wake_.wait_for(lock, options_.idle_timeout, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        // The queue is looked at before `stopping_`, so tasks still queued at shutdown are run
        // before the thread leaves.
        if (queue_.empty()) {
            if (stopping_ || (!woke && threads_ > options_.min_threads)) break;
            continue;
        }
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        // Running unlocked lets other workers proceed and lets the task itself call submit().
        lock.unlock();
        try {
            entry.task();
        } catch (const std::exception& e) {
            if (entry.on_exception) entry.on_exception(e.what());
        } catch (...) {
            if (entry.on_exception) entry.on_exception("unknown exception");
        }
        entry = Entry{};  // release captures outside the lock
        lock.lock();
    }
    --threads_;
    gone_.notify_all();
}

WorkerPool& WorkerPool::runtime() {
    // The pool is never deleted, so its detached threads cannot outlive it during process exit. A
    // hardware count of 0 (unknown) gives 2 threads, and 16 gives 8.
    static WorkerPool* pool = new WorkerPool(
        Options{.name = "runtime",
                .min_threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8),
                .max_threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8),
                .idle_timeout = std::chrono::milliseconds(60000)});
    return *pool;
}

WorkerPool& WorkerPool::blocking() {
    static WorkerPool* pool = new WorkerPool(Options{.name = "blocking",
                                                     .min_threads = 0,
                                                     .max_threads = 512,
                                                     .idle_timeout = std::chrono::milliseconds(10000)});
    return *pool;
}

WorkerPool& WorkerPool::serial() {
    static WorkerPool* pool = new WorkerPool(Options{.name = "serial",
                                                     .min_threads = 0,
                                                     .max_threads = 1,
                                                     .idle_timeout = std::chrono::milliseconds(10000)});
    return *pool;
}

}  // namespace brackwen
