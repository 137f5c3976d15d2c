#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/stop_signal.h"
#include "workspace/walk.h"

// The walk of a search, with its folders listed and its files searched on a
// pool of searcher threads: each file is numbered by its place in the
// sequential walk (walk_tree), and a merger takes the finished files back
// strictly in that order, so that the caller sees exactly what a
// single-threaded search sees, and can stop everything at a file boundary.
namespace brackwen::workspace {

// Opens `path` with `flags` (those of open(2)) for the search step running
// on the calling thread: a path below the search's root is opened relative
// to the descriptor the search holds of its root, so the system looks up
// only the names below the root, as for a relative path, and the file is
// the one in the folder the search walks even if a folder above it is
// renamed meanwhile. Any other path, or a call outside a search, opens the
// path as it is. The descriptor, or -1 with errno set.
int open_search_file(const char* path, int flags);

// Searcher threads of one search; 0 (the default) means one per core, 1
// searches on the calling thread. Tests and benchmarks compare the two.
void set_search_threads(unsigned count);
// The count in force, at least 1.
unsigned search_threads();

// How many files may be handed out ahead of the merger: each is searched at
// most once more than needed when the search stops, so this bounds what an
// early stop wastes.
std::size_t search_window(unsigned threads);

enum class SearchWalkEnd : std::uint8_t {
    finished,   // the walk went through the whole tree
    stopped,    // a released file asked to stop
    cancelled,  // the stop signal was raised
};

struct OrderedSearchSteps {
    // Whether an entry is a file to search; called once per entry, on any
    // searcher thread and concurrently, so it must keep no shared state.
    std::function<bool(const WalkEntry&)> accept;
    // On searcher `worker` (0 .. threads - 1): searches the file at `path`
    // into result slot `slot`, which nothing else touches meanwhile.
    std::function<void(unsigned worker, std::size_t slot, const std::string& path)> search;
    // One call at a time, in walk order: takes the result in `slot`; true
    // stops the search (outstanding files are dropped unseen).
    std::function<bool(std::size_t slot)> release;
    // Optional, for a search that stops at a count of results: the number
    // of results in a searched slot (called by the searcher that filled it)
    // and the count. `release` must then stop the search at the first file
    // where the results released so far reach `enough`. Files that lie
    // beyond a point where the finished files already hold that many are
    // known never to be released, so they are not searched.
    std::function<std::uint64_t(std::size_t slot)> weight;
    std::uint64_t enough = 0;
    // Optional: makes result slots 0 .. count - 1 ready for use. Called with
    // a count that only grows, before any slot below it is searched, on the
    // thread that hands the files out.
    std::function<void(std::size_t count)> prepare;
};

// Storage for the result slots of a search, whose elements come into being
// as the files reach them: a search that stops after a few files never
// writes to (and so never faults in) the pages of the slots it did not use,
// which for a window of thousands of slots costs more than the search.
template <typename T>
class SearchSlots {
  public:
    explicit SearchSlots(std::size_t size) : size_(size), data_(std::allocator<T>().allocate(size)) {}
    SearchSlots(const SearchSlots&) = delete;
    SearchSlots& operator=(const SearchSlots&) = delete;
    ~SearchSlots() {
        std::destroy_n(data_, made_);
        std::allocator<T>().deallocate(data_, size_);
    }
    // Makes the elements below `count` that do not exist yet.
    void make(std::size_t count) {
        for (; made_ < count && made_ < size_; ++made_)
            ::new (static_cast<void*>(data_ + made_)) T();
    }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t index) { return data_[index]; }
    const T& operator[](std::size_t index) const { return data_[index]; }

  private:
    std::size_t size_;
    T* data_;
    std::size_t made_ = 0;
};

// Walks `root` with the entries of walk_tree and runs the steps with
// `threads` searchers (the calling thread among them) and
// search_window(threads) result slots. Every searcher has ended when it
// returns, whichever way the search ended.
SearchWalkEnd run_ordered_search(const std::string& root, unsigned threads, const OrderedSearchSteps& steps,
                                 const platform::StopSignal* stop = nullptr);

// The steps of a search with typed results kept in `slots`, one Batch per
// result slot, emptied when it is released and before it is filled again.
template <typename Batch, typename Accept, typename Search, typename Release>
OrderedSearchSteps batch_search_steps(SearchSlots<Batch>& slots, Accept& accept, Search& search,
                                      Release& release) {
    OrderedSearchSteps steps;
    steps.accept = accept;
    steps.prepare = [&slots](std::size_t count) { slots.make(count); };
    steps.search = [&slots, &search](unsigned worker, std::size_t slot, const std::string& path) {
        slots[slot] = Batch{};
        search(worker, path, slots[slot]);
    };
    // A released batch is let go at once: its memory then serves the files
    // searched next instead of staying with its slot until the slot comes
    // round again, which a search that stops early never sees.
    steps.release = [&slots, &release](std::size_t slot) {
        const bool stop = release(slots[slot]);
        slots[slot] = Batch{};
        return stop;
    };
    return steps;
}

// The same with typed results: `search(worker, path, batch)` fills an empty
// Batch, `release(batch)` takes it in walk order and returns true to stop.
template <typename Batch, typename Accept, typename Search, typename Release>
SearchWalkEnd search_walk_in_order(const std::string& root, unsigned threads, Accept&& accept,
                                   Search&& search, Release&& release,
                                   const platform::StopSignal* stop = nullptr) {
    SearchSlots<Batch> slots(search_window(threads));
    const OrderedSearchSteps steps = batch_search_steps(slots, accept, search, release);
    return run_ordered_search(root, threads, steps, stop);
}

// The same for a search that ends once `enough` results are released:
// `release` must return true exactly when the results it has taken reach
// `enough`; a Batch's size() is its count of results.
template <typename Batch, typename Accept, typename Search, typename Release>
SearchWalkEnd search_walk_in_order_until(const std::string& root, unsigned threads, std::uint64_t enough,
                                         Accept&& accept, Search&& search, Release&& release,
                                         const platform::StopSignal* stop = nullptr) {
    SearchSlots<Batch> slots(search_window(threads));
    OrderedSearchSteps steps = batch_search_steps(slots, accept, search, release);
    steps.weight = [&](std::size_t slot) { return static_cast<std::uint64_t>(slots[slot].size()); };
    steps.enough = enough;
    return run_ordered_search(root, threads, steps, stop);
}

}  // namespace brackwen::workspace
