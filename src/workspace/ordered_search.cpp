#include "workspace/ordered_search.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace brackwen::workspace {

namespace {

std::atomic<unsigned> g_search_threads{0};

// The state the walking thread, the searchers and the merger share. Files
// are numbered in walk order; file n lives in slot n % window until it is
// released.
class SearchPool {
  public:
    SearchPool(unsigned threads, const OrderedSearchSteps& steps, const platform::StopSignal* stop)
        : threads_(threads),
          window_(search_window(threads)),
          steps_(steps),
          stop_signal_(stop),
          paths_(window_),
          done_(window_, 0) {}

    ~SearchPool() { finish(); }

    // Hands one file to the searchers, waiting while the window is full.
    // False once the search stopped.
    bool hand_out(const std::string& path) {
        std::unique_lock lock(mutex_);
        if (!stop_ && next_ - released_ >= window_) {
            // Whatever is queued must be taken before room can come.
            if (!queue_.empty()) work_.notify_all();
            walk_waiting_ = true;
            room_.wait(lock, [&] { return stop_ || next_ - released_ < window_; });
            walk_waiting_ = false;
        }
        if (stop_) return false;
        const std::uint64_t ordinal = next_++;
        paths_[slot_of(ordinal)] = path;
        queue_.push_back(ordinal);
        // Waking a sleeping searcher costs far more than searching a small
        // file, so files are let pile up a little first: a busy searcher
        // takes the next one without sleeping, an idle one is woken for a
        // few at a time.
        if (queue_.size() < kWakeBatch) return true;
        if (idle_ == 0 && workers_.size() < threads_) {
            workers_.emplace_back([this, worker = static_cast<unsigned>(workers_.size())] { run(worker); });
        } else if (idle_ > 0) {
            work_.notify_one();
        }
        return true;
    }

    // Stops the search: queued files are dropped, the walk ends.
    void stop() {
        const std::lock_guard lock(mutex_);
        halt();
    }

    bool stopped() {
        const std::lock_guard lock(mutex_);
        return stop_;
    }

    // Lets the searchers drain the queue, then joins them.
    void finish() {
        {
            const std::lock_guard lock(mutex_);
            walk_over_ = true;
            // A short walk may not have started a searcher yet.
            if (workers_.empty() && !queue_.empty())
                workers_.emplace_back([this] { run(0); });
        }
        work_.notify_all();
        for (auto& worker : workers_) {
            if (worker.joinable()) worker.join();
        }
        workers_.clear();
    }

  private:
    static constexpr std::size_t kWakeBatch = 4;

    std::size_t slot_of(std::uint64_t ordinal) const { return static_cast<std::size_t>(ordinal % window_); }

    void halt() {
        stop_ = true;
        queue_.clear();
        work_.notify_all();
        room_.notify_all();
    }

    void run(unsigned worker) {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            work_.wait(lock, [&] { return stop_ || walk_over_ || !queue_.empty(); });
            --idle_;
            // The signal is read here too: its wake-up may still be on the way.
            if (stop_signal_ != nullptr && stop_signal_->stop_requested()) halt();
            if (stop_ || queue_.empty()) return;
            const std::uint64_t ordinal = queue_.front();
            queue_.pop_front();
            const std::size_t slot = slot_of(ordinal);
            lock.unlock();
            steps_.search(worker, slot, paths_[slot]);
            lock.lock();
            done_[slot] = 1;
            merge(lock);
        }
    }

    // Releases finished files in walk order. One thread merges at a time;
    // files finished meanwhile are picked up by its loop, which looks again
    // under the lock before it gives up.
    void merge(std::unique_lock<std::mutex>& lock) {
        if (merging_) return;
        merging_ = true;
        while (!stop_ && released_ < next_ && done_[slot_of(released_)] != 0) {
            const std::size_t slot = slot_of(released_);
            lock.unlock();
            const bool stop_now = steps_.release(slot);
            lock.lock();
            done_[slot] = 0;
            ++released_;
            if (walk_waiting_) room_.notify_one();
            if (stop_now) halt();
        }
        merging_ = false;
    }

    const unsigned threads_;
    const std::size_t window_;
    const OrderedSearchSteps& steps_;
    const platform::StopSignal* stop_signal_;
    std::mutex mutex_;
    std::condition_variable work_;  // searchers wait for files
    std::condition_variable room_;  // the walk waits for room in the window
    std::vector<std::string> paths_;
    std::vector<unsigned char> done_;
    std::deque<std::uint64_t> queue_;
    std::vector<std::thread> workers_;
    std::uint64_t next_ = 0;      // files handed out
    std::uint64_t released_ = 0;  // files released
    unsigned idle_ = 0;
    bool stop_ = false;
    bool walk_over_ = false;
    bool merging_ = false;
    bool walk_waiting_ = false;
};

SearchWalkEnd run_in_line(const std::string& root, const OrderedSearchSteps& steps,
                          const platform::StopSignal* stop) {
    bool cancelled = false;
    const bool stopped = walk_tree(root, [&](const WalkEntry& entry) {
        if (stop != nullptr && stop->stop_requested()) {
            cancelled = true;
            return true;
        }
        if (!steps.accept(entry)) return false;
        steps.search(0, 0, entry.path);
        return steps.release(0);
    });
    if (cancelled) return SearchWalkEnd::cancelled;
    return stopped ? SearchWalkEnd::stopped : SearchWalkEnd::finished;
}

}  // namespace

void set_search_threads(unsigned count) {
    g_search_threads.store(count, std::memory_order_relaxed);
}

unsigned search_threads() {
    const unsigned set = g_search_threads.load(std::memory_order_relaxed);
    if (set != 0) return set;
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t search_window(unsigned threads) {
    // Enough files per searcher that one large file does not leave the
    // others idle, few enough that a stop wastes about a millisecond of work.
    return threads <= 1 ? 1 : std::max<std::size_t>(64, std::size_t{32} * threads);
}

SearchWalkEnd run_ordered_search(const std::string& root, unsigned threads, const OrderedSearchSteps& steps,
                                 const platform::StopSignal* stop) {
    if (threads <= 1) return run_in_line(root, steps, stop);
    SearchPool pool(threads, steps, stop);
    // A cancellation wakes a walk that waits for room.
    const platform::StopSignal::WakeRegistration wake =
        stop == nullptr ? nullptr : stop->on_stop([&pool] { pool.stop(); });
    bool cancelled = false;
    walk_tree(root, [&](const WalkEntry& entry) {
        if (stop != nullptr && stop->stop_requested()) {
            cancelled = true;
            return true;
        }
        if (!steps.accept(entry)) return false;
        return !pool.hand_out(entry.path);
    });
    pool.finish();
    const bool stopped = pool.stopped();
    if (cancelled || (stop != nullptr && stop->stop_requested())) return SearchWalkEnd::cancelled;
    return stopped ? SearchWalkEnd::stopped : SearchWalkEnd::finished;
}

}  // namespace brackwen::workspace
