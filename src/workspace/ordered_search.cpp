#include "workspace/ordered_search.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <queue>
#include <thread>

#include "base/unique_fd.h"
#include "platform/folder_entries.h"

namespace brackwen::workspace {

namespace {

std::atomic<unsigned> g_search_threads{0};

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Whether the kernel offers openat2; cleared at its first refusal.
std::atomic<bool> g_have_openat2{true};

// Opens the folder `relative` ("/"-joined names) below the open folder
// `root_fd` without following a link at any step, as the sequential walk
// does by opening each folder relative to its parent.
int open_below(int root_fd, const char* relative) {
    if (g_have_openat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(kDirectoryFlags);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
        const long fd = ::syscall(SYS_openat2, root_fd, relative, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno == ENOSYS || errno == EPERM) {
            g_have_openat2.store(false, std::memory_order_relaxed);
        } else if (errno != ENAMETOOLONG) {
            return -1;
        }
    }
    // One name at a time, each without following a link: also for a path
    // too long to be given whole.
    int fd = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
    const char* name = relative;
    while (fd >= 0 && *name != '\0') {
        const char* end = std::strchr(name, '/');
        const std::string part = end == nullptr ? std::string(name) : std::string(name, end);
        const int next = ::openat(fd, part.c_str(), kDirectoryFlags);
        ::close(fd);
        fd = next;
        name = end == nullptr ? name + part.size() : end + 1;
    }
    return fd;
}

// The search a thread is searching files for: the descriptor of its root
// and the root's path with a final "/", for open_search_file.
struct SearchRootOnThread {
    int fd = -1;
    std::string_view prefix;
};
thread_local SearchRootOnThread t_search_root;

// Makes the search root known to open_search_file on this thread while it
// lives, and puts back what was there before (a search run from within a
// search's step).
class SearchRootScope {
  public:
    SearchRootScope(int fd, std::string_view prefix) : saved_(t_search_root) {
        t_search_root = SearchRootOnThread{fd, prefix};
    }
    ~SearchRootScope() { t_search_root = saved_; }
    SearchRootScope(const SearchRootScope&) = delete;
    SearchRootScope& operator=(const SearchRootScope&) = delete;

  private:
    SearchRootOnThread saved_;
};

// The root's path as the files' paths begin: with one final "/".
std::string root_prefix(const std::string& root) {
    return root.ends_with('/') ? root : root + '/';
}

std::string_view final_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

// The walk and the search of its files, shared by the caller's thread and up
// to threads - 1 helper threads, all of them running the same loop: folders
// are listed in parallel, and a cursor then goes through the listings in the
// order the sequential walk visits them, numbering the accepted files. A
// folder's place in that order is the path of entry indices leading to it,
// so the folders waiting to be listed are taken smallest path first: the one
// the cursor waits for always comes next. File n lives in result slot
// n % window until the merger has released it. A search that stops at a
// count of results also keeps a bound: the first file that cannot be
// released, since the finished files before it already hold enough results;
// no file from there on is handed out or searched.
class SearchPool {
  public:
    SearchPool(const std::string& root, int root_fd, unsigned threads, const OrderedSearchSteps& steps,
               const platform::StopSignal* stop)
        : root_prefix_(root_prefix(root)),
          threads_(threads),
          window_(search_window(threads)),
          steps_(steps),
          stop_signal_(stop),
          root_fd_(root_fd),
          relative_from_(root.ends_with('/') ? root.size() : root.size() + 1),
          slots_(window_) {
        Folder& top = folders_.emplace_back();
        top.path = root;
        lists_.push(&top);
        frames_.push_back({&top, 0});
        // The root is the walk's first entry.
        if (steps_.accept(WalkEntry{root, final_name(root), WalkKind::directory})) hand_out(root);
    }

    ~SearchPool() {
        stop();
        join();
    }

    // Runs the search on the calling thread together with the helpers it
    // starts, and returns when every helper has ended.
    void run_all() {
        run(0);
        join();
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

  private:
    struct Folder;

    struct Entry {
        std::string path;
        WalkKind kind;
        bool accepted;
        Folder* folder;  // the listing of a folder entry
    };

    struct Folder {
        std::string path;
        std::vector<std::uint32_t> place;  // entry indices from the root
        std::vector<Entry> entries;
        bool listed = false;
    };

    struct LaterPlace {
        bool operator()(const Folder* a, const Folder* b) const { return a->place > b->place; }
    };

    struct Frame {
        Folder* folder;
        size_t next;
    };

    // What the pool keeps of a file between handing it out and releasing it.
    struct Slot {
        std::string path;
        std::uint64_t weight = 0;  // its results, once searched
        unsigned char done = 0;    // kSearched or kPassedOver once handled
    };

    // Entries listed ahead of the cursor beyond which no more folders are
    // listed unless the cursor waits for one: this bounds what a stop wastes.
    static constexpr size_t kListAhead = 2048;
    static constexpr size_t kFirstAhead = 128;
    static constexpr size_t kSoloAhead = 8;
    // The calling thread searches alone until it has searched this many
    // files or this much time has passed; a search that stops at a count of
    // results, for the whole time.
    static constexpr size_t kSoloFiles = 32;
    static constexpr std::chrono::microseconds kSoloTime{2000};
    // A search that stops at a count of results goes on alone beyond that
    // while its results come at a pace that reaches the count within this
    // time, and never for longer. Starting the helpers, faulting in their
    // stacks and buffers and waiting for them at the end costs several
    // milliseconds on a loaded virtual machine (where a thread takes most of
    // a millisecond to start and a page fault tens of microseconds), and the
    // pace of the first files underrates a common word, whose later files
    // tend to hold more: this is about twice that cost.
    static constexpr std::chrono::milliseconds kSoloWhileEnding{20};
    // Files released before which the search counts as young.
    static constexpr std::uint64_t kYoungFiles = 256;
    // Files one searcher takes at a time.
    static constexpr size_t kMostTaken = 16;
    // Slot::done marks: searched, or passed over because it lay beyond the
    // bound.
    static constexpr unsigned char kSearched = 1;
    static constexpr unsigned char kPassedOver = 2;
    static constexpr std::uint64_t kNoBound = UINT64_MAX;

    std::size_t slot_of(std::uint64_t ordinal) const { return static_cast<std::size_t>(ordinal % window_); }

    void halt() {
        stop_ = true;
        halted_.store(true, std::memory_order_relaxed);
        queue_.clear();
        work_.notify_all();
    }

    bool should_stop() const {
        return halted_.load(std::memory_order_relaxed) ||
               (stop_signal_ != nullptr && stop_signal_->stop_requested());
    }

    bool may_list() const {
        return !lists_.empty() && next_ < bound() && (listed_ahead_ < list_ahead() || cursor_waits_);
    }

    // The look-ahead of the listings and the files handed out ahead of the
    // merger start small and grow with the files released: a search that
    // stops early, the common case of a frequent word, wastes little, and
    // a long one soon runs with its whole window. While the calling thread
    // searches alone, which it does one file at a time, only a few are
    // ready ahead of it: a search that ends in that phase lists, names and
    // holds little more than it searches.
    size_t list_ahead() const {
        return solo_ ? kSoloAhead : std::min<size_t>(kListAhead, kFirstAhead + released_);
    }
    std::uint64_t ahead() const {
        return solo_ ? kSoloAhead : std::min<std::uint64_t>(window_, kFirstAhead + released_);
    }

    std::uint64_t bound() const { return bound_.load(std::memory_order_relaxed); }

    // Numbers the next file of the walk and queues it. While the calling
    // thread searches alone, the slots are made as the files reach them.
    void hand_out(std::string path) {
        const std::uint64_t ordinal = next_++;
        if (ordinal >= made_) make_slots(static_cast<std::size_t>(ordinal) + 1);
        slots_[slot_of(ordinal)].path = std::move(path);
        queue_.push_back(ordinal);
    }

    // Makes the slots below `count` (at most the window).
    void make_slots(std::size_t count) {
        count = std::min(count, window_);
        if (count <= made_) return;
        made_ = count;
        slots_.make(made_);
        if (steps_.prepare) steps_.prepare(made_);
    }

    // Queued files below the bound (the queue is in walk order).
    size_t takeable() const {
        const std::uint64_t limit = bound();
        if (limit == kNoBound || queue_.empty() || queue_.back() < limit) return queue_.size();
        return static_cast<size_t>(std::lower_bound(queue_.begin(), queue_.end(), limit) - queue_.begin());
    }

    // Joins the helpers: from here on none is started, and those already
    // being started are waited for.
    void join() {
        {
            const std::lock_guard lock(mutex_);
            joining_ = true;
            pending_starts_ = 0;
        }
        std::vector<std::thread> started;
        {
            std::unique_lock lock(threads_mutex_);
            threads_started_.wait(lock, [this] { return starting_ == 0; });
            started.swap(workers_);
        }
        for (auto& worker : started)
            worker.join();
    }

    // Whether `worker` is to start the helpers that wake() asked for. The
    // calling thread starts the first one only and leaves the others to the
    // helpers: while the search is young it searches the files the merger
    // needs next, and starting a thread takes long.
    bool may_start(unsigned worker) const {
        return pending_starts_ > 0 && (worker != 0 || next_helper_ == 1);
    }

    // Starts the helpers that wake() asked for. Called with the lock held,
    // which it lets go meanwhile: starting a thread takes long enough that
    // the others must not wait for it.
    void start_helpers(unsigned worker, std::unique_lock<std::mutex>& lock) {
        const unsigned count = worker == 0 ? 1 : pending_starts_;
        const unsigned first = next_helper_;
        pending_starts_ -= count;
        next_helper_ += count;
        {
            const std::lock_guard threads_lock(threads_mutex_);
            starting_ += count;
        }
        lock.unlock();
        for (unsigned worker = first; worker < first + count; ++worker) {
            std::thread helper([this, worker] { run(worker); });
            const std::lock_guard threads_lock(threads_mutex_);
            workers_.push_back(std::move(helper));
            --starting_;
        }
        threads_started_.notify_all();
        lock.lock();
    }

    void run(unsigned worker) {
        // Each searcher opens and lists below its own descriptor of the
        // root: every call relative to a descriptor that other threads
        // share counts it in and out on one cache line that all of them
        // then pass back and forth, once a file.
        const int own = ::openat(root_fd_, ".", kDirectoryFlags);
        const UniqueFd own_root{own};
        const int root_fd = own >= 0 ? own : root_fd_;
        const SearchRootScope root_scope(root_fd, root_prefix_);
        std::unique_lock lock(mutex_);
        std::vector<std::uint64_t> taken;
        std::vector<unsigned char> marks;
        std::vector<std::uint64_t> weights;
        for (;;) {
            if (stop_signal_ != nullptr && stop_signal_->stop_requested()) halt();
            if (stop_) return;
            if (may_start(worker)) {
                start_helpers(worker, lock);
                continue;
            }
            // Folders are listed first while the searchers have little
            // queued, so that the cursor never waits for a listing.
            if (may_list() && (queue_.size() < threads_ * kMostTaken / 2 || cursor_waits_)) {
                Folder* folder = lists_.top();
                lists_.pop();
                if (may_list()) wake();
                if (may_start(worker)) start_helpers(worker, lock);
                lock.unlock();
                std::vector<Entry> entries = list(*folder, root_fd);
                lock.lock();
                install(*folder, std::move(entries));
                advance();
                continue;
            }
            if (const size_t ready = takeable(); ready > 0) {
                // Alone, one file at a time, so that helpers are woken as
                // soon as the search turns out long.
                const size_t count = solo_ || (worker == 0 && released_ < kYoungFiles)
                                         ? 1
                                         : std::clamp<size_t>(ready / threads_, 1, kMostTaken);
                // While the search is young, helpers take the last files
                // handed out and the calling thread the first ones, one at
                // a time: a search that stops within its first files then
                // runs at the pace of one thread that never waits for a
                // helper's files, and a long one has its helpers going.
                const bool from_back = worker != 0 && released_ < kYoungFiles && ready > count;
                const auto first =
                    queue_.begin() + static_cast<std::ptrdiff_t>(from_back ? ready - count : 0);
                taken.assign(first, first + static_cast<std::ptrdiff_t>(count));
                queue_.erase(first, first + static_cast<std::ptrdiff_t>(count));
                if (ready > count) wake();
                if (may_start(worker)) start_helpers(worker, lock);
                lock.unlock();
                marks.assign(taken.size(), kPassedOver);
                weights.assign(taken.size(), 0);
                size_t handled = 0;
                for (; handled < taken.size(); ++handled) {
                    if (should_stop()) break;
                    const std::uint64_t ordinal = taken[handled];
                    // The bound may have come down since the file was taken.
                    if (ordinal >= bound()) continue;
                    steps_.search(worker, slot_of(ordinal), slots_[slot_of(ordinal)].path);
                    marks[handled] = kSearched;
                    if (steps_.weight) weights[handled] = steps_.weight(slot_of(ordinal));
                }
                lock.lock();
                if (handled < taken.size()) continue;  // stopped meanwhile
                if (solo_) searched_alone_ += taken.size();
                for (size_t i = 0; i < taken.size(); ++i) {
                    Slot& slot = slots_[slot_of(taken[i])];
                    slot.done = marks[i];
                    slot.weight = weights[i];
                    pending_weight_ += weights[i];
                }
                if (steps_.enough > 0) lower_bound_by_weight();
                merge(worker, lock);
                advance();
                continue;
            }
            if (walk_over_) return;
            ++idle_;
            work_.wait(lock);
            --idle_;
        }
    }

    // Lists one folder, outside the lock, below the searcher's `root_fd`.
    std::vector<Entry> list(const Folder& folder, int root_fd) {
        std::vector<Entry> entries;
        const int fd = folder.place.empty() ? ::openat(root_fd, ".", kDirectoryFlags)
                                            : open_below(root_fd, folder.path.c_str() + relative_from_);
        if (fd < 0) return entries;
        std::vector<WalkChild> children;
        {
            platform::FolderEntries listing(fd);
            list_walk_directory(listing, children);
        }
        entries.reserve(children.size());
        for (auto& child : children) {
            std::string path;
            path.reserve(folder.path.size() + 1 + child.name.size());
            path = folder.path;
            if (path.empty() || path.back() != '/') path += '/';
            path += child.name;
            const WalkEntry entry{path, std::string_view(path).substr(path.size() - child.name.size()),
                                  child.kind};
            const bool accepted = steps_.accept(entry);
            entries.push_back({std::move(path), child.kind, accepted, nullptr});
        }
        return entries;
    }

    // Takes a finished listing in and queues its folders for listing.
    void install(Folder& folder, std::vector<Entry> entries) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].kind != WalkKind::directory) continue;
            Folder& sub = folders_.emplace_back();
            sub.path = entries[i].path;
            sub.place = folder.place;
            sub.place.push_back(static_cast<std::uint32_t>(i));
            entries[i].folder = &sub;
            lists_.push(&sub);
        }
        listed_ahead_ += entries.size();
        folder.entries = std::move(entries);
        folder.listed = true;
    }

    // Moves the cursor through the listings in walk order, handing out the
    // accepted files while the window has room.
    void advance() {
        const std::uint64_t queued_before = queue_.size();
        cursor_waits_ = false;
        while (!stop_) {
            if (frames_.empty()) {
                walk_over_ = true;
                work_.notify_all();
                return;
            }
            Frame& top = frames_.back();
            Folder& folder = *top.folder;
            if (!folder.listed) {
                cursor_waits_ = true;
                break;
            }
            if (top.next == folder.entries.size()) {
                folder.entries = {};
                frames_.pop_back();
                continue;
            }
            Entry& entry = folder.entries[top.next];
            if (entry.accepted) {
                if (next_ - released_ >= ahead() || next_ >= bound()) break;
                hand_out(std::move(entry.path));
            }
            ++top.next;
            --listed_ahead_;
            if (entry.folder != nullptr) frames_.push_back({entry.folder, 0});
        }
        if (queue_.size() > queued_before) wake();
    }

    // Gets an idle helper going, or asks for one more while there are fewer
    // than `threads`. None is asked for while the search is young: a search
    // that stops after a few files (a frequent word) is over before helpers
    // would have started, and waiting on them, each holding files ahead of
    // the merger, only makes it slower. A lone small file is left to the
    // thread at hand: starting or waking a thread costs more than searching
    // it.
    void wake() {
        if (solo_) {
            const auto elapsed = std::chrono::steady_clock::now() - started_;
            // A search that stops at a count of results stays alone for the
            // whole time, however many files it got through: while it has
            // found nothing yet, the pace of its results cannot be judged.
            if ((searched_alone_ < kSoloFiles || steps_.enough > 0) && elapsed < kSoloTime) return;
            if (ends_soon(elapsed)) return;
            solo_ = false;
            // The whole window at once, before any helper runs: made one by
            // one under the lock, with pages faulted in as they fill, the
            // slots would hold up searchers that wait for it.
            make_slots(window_);
        }
        if (idle_ > 0) {
            work_.notify_one();
        } else if (next_helper_ + pending_starts_ < threads_ && !stop_ && !joining_ &&
                   (queue_.size() >= 2 || lists_.size() >= 2)) {
            ++pending_starts_;
        }
    }

    // Whether a search that stops at a count of results, going on alone at
    // the pace at which its results came so far, has them all within
    // kSoloWhileEnding: helpers would then cost more than they save. Asked
    // again with every file, so a pace that falls off still gets them, and
    // in any case once the search has run that long.
    bool ends_soon(std::chrono::steady_clock::duration elapsed) const {
        if (steps_.enough == 0 || elapsed >= kSoloWhileEnding) return false;
        const std::uint64_t found = released_weight_ + pending_weight_;
        if (found == 0) return false;
        if (found >= steps_.enough) return true;
        const auto to_go = std::chrono::duration<double>(elapsed) *
                           static_cast<double>(steps_.enough - found) / static_cast<double>(found);
        return to_go < kSoloWhileEnding;
    }

    // Brings the bound down to just after the first finished file at which
    // the results released and finished reach `enough`: the search stops
    // there at the latest, whatever the files before it still add.
    void lower_bound_by_weight() {
        if (released_weight_ + pending_weight_ < steps_.enough) return;
        std::uint64_t sum = released_weight_;
        const std::uint64_t limit = std::min(next_, bound());
        for (std::uint64_t ordinal = released_; ordinal < limit; ++ordinal) {
            const Slot& slot = slots_[slot_of(ordinal)];
            if (slot.done != kSearched) continue;
            sum += slot.weight;
            if (sum >= steps_.enough) {
                bound_.store(ordinal + 1, std::memory_order_relaxed);
                return;
            }
        }
    }

    // Releases finished files in walk order. One thread merges at a time;
    // files finished meanwhile are picked up by its loop, which looks again
    // under the lock before it gives up.
    void merge(unsigned worker, std::unique_lock<std::mutex>& lock) {
        if (merging_) return;
        merging_ = true;
        while (!stop_ && released_ < next_ && slots_[slot_of(released_)].done != 0) {
            const std::size_t slot = slot_of(released_);
            const bool passed_over = slots_[slot].done == kPassedOver;
            lock.unlock();
            // Only a release that broke its promise to stop at `enough`
            // reaches a file passed over: it is searched now.
            if (passed_over) steps_.search(worker, slot, slots_[slot].path);
            const bool stop_now = steps_.release(slot);
            lock.lock();
            slots_[slot].done = 0;
            released_weight_ += slots_[slot].weight;
            pending_weight_ -= slots_[slot].weight;
            ++released_;
            if (stop_now) {
                halt();
            } else if (released_ >= bound()) {
                // The same broken promise: the search goes on unbounded.
                bound_.store(kNoBound, std::memory_order_relaxed);
                work_.notify_all();
            }
        }
        merging_ = false;
    }

    const std::string root_prefix_;
    const unsigned threads_;
    const std::size_t window_;
    const OrderedSearchSteps& steps_;
    const platform::StopSignal* stop_signal_;
    const int root_fd_;
    const size_t relative_from_;  // where a path below the root starts
    std::mutex mutex_;
    std::condition_variable work_;
    std::atomic<bool> halted_{false};
    std::deque<Folder> folders_;
    std::priority_queue<Folder*, std::vector<Folder*>, LaterPlace> lists_;
    std::vector<Frame> frames_;
    size_t listed_ahead_ = 0;
    bool cursor_waits_ = false;
    SearchSlots<Slot> slots_;
    std::size_t made_ = 0;              // slots made so far
    std::uint64_t pending_weight_ = 0;  // results searched, not yet released
    std::uint64_t released_weight_ = 0;
    std::atomic<std::uint64_t> bound_{kNoBound};
    std::deque<std::uint64_t> queue_;
    unsigned pending_starts_ = 0;  // helpers asked for, not yet being started
    unsigned next_helper_ = 1;     // the searcher number of the next helper
    bool joining_ = false;
    // The helpers, guarded by their own lock.
    std::mutex threads_mutex_;
    std::condition_variable threads_started_;
    std::vector<std::thread> workers_;
    unsigned starting_ = 0;       // helpers being started
    std::uint64_t next_ = 0;      // files handed out
    std::uint64_t released_ = 0;  // files released
    unsigned idle_ = 0;
    bool stop_ = false;
    bool walk_over_ = false;
    bool merging_ = false;
    bool solo_ = true;  // no helper started yet
    size_t searched_alone_ = 0;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

SearchWalkEnd run_in_line(const std::string& root, const OrderedSearchSteps& steps,
                          const platform::StopSignal* stop) {
    if (steps.prepare) steps.prepare(1);
    // The files are opened below the root's descriptor, as on the pool.
    const int root_fd = ::open(root.c_str(), kDirectoryFlags);
    const std::string prefix = root_prefix(root);
    const SearchRootScope root_scope(root_fd, prefix);
    const UniqueFd closer{root_fd};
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

int open_search_file(const char* path, int flags) {
    const SearchRootOnThread& root = t_search_root;
    const std::string_view text(path);
    if (root.fd >= 0 && text.size() > root.prefix.size() && text.starts_with(root.prefix) &&
        text[root.prefix.size()] != '/')
        return ::openat(root.fd, path + root.prefix.size(), flags);
    return ::open(path, flags);
}

void set_search_threads(unsigned count) {
    g_search_threads.store(count, std::memory_order_relaxed);
}

unsigned search_threads() {
    const unsigned set = g_search_threads.load(std::memory_order_relaxed);
    if (set != 0) return set;
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t search_window(unsigned threads) {
    // Enough files per searcher that one large file, searched while the
    // others go on, does not bring them to a halt once they are a window
    // ahead of it. A search that stops at a count of results does not fill
    // the window beyond the file where the count is known to be reached.
    return threads <= 1 ? 1 : std::size_t{512} * threads;
}

SearchWalkEnd run_ordered_search(const std::string& root, unsigned threads, const OrderedSearchSteps& steps,
                                 const platform::StopSignal* stop) {
    if (threads <= 1) return run_in_line(root, steps, stop);
    const int root_fd = ::open(root.c_str(), kDirectoryFlags);
    if (root_fd < 0) return SearchWalkEnd::finished;
    bool stopped = false;
    {
        SearchPool pool(root, root_fd, threads, steps, stop);
        // A cancellation wakes the threads that wait for work.
        const platform::StopSignal::WakeRegistration wake =
            stop == nullptr ? nullptr : stop->on_stop([&pool] { pool.stop(); });
        pool.run_all();
        stopped = pool.stopped();
    }
    ::close(root_fd);
    if (stop != nullptr && stop->stop_requested()) return SearchWalkEnd::cancelled;
    return stopped ? SearchWalkEnd::stopped : SearchWalkEnd::finished;
}

}  // namespace brackwen::workspace
