#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace brackwen {

// Descriptors that a thread may close a little later than where it lets go
// of them. While a DeferredCloses lives on a thread, close_or_defer() on that
// thread hands the descriptor to it, and it closes them all when it goes
// away or is told to; without one, close_or_defer() closes at once. A thread
// that runs work others wait for opens one so that the work can report its
// end first and the descriptors are closed (a system call each, which for a
// socket also ends the connection) after; other clean-up that need not come
// before that end can wait with them (defer_work). Scopes nest: the
// innermost one takes the descriptors and the work.
class DeferredCloses {
  public:
    DeferredCloses();
    ~DeferredCloses();
    DeferredCloses(const DeferredCloses&) = delete;
    DeferredCloses& operator=(const DeferredCloses&) = delete;

    // How many descriptors and pieces of work wait for this scope's end.
    std::size_t pending() const { return fds_.size() + work_.size(); }
    // Does the work and closes the descriptors now; the scope goes on taking
    // both.
    void close_now();

    // Has `work(arg)` done when this thread's innermost scope ends or is
    // told to close, before it closes its descriptors (the work may hand it
    // more). False, with nothing kept, when the thread has no scope.
    using Work = void (*)(void* arg);
    static bool defer_work(Work work, void* arg);
    // Drops the work deferred on this thread for `arg`, which goes away
    // first.
    static void forget_work(void* arg);

  private:
    friend int close_or_defer(int fd);
    DeferredCloses* outer_;
    std::vector<int> fds_;
    std::vector<std::pair<Work, void*>> work_;
};

// Closes `fd` now, or when this thread's innermost DeferredCloses ends. The
// result is close(2)'s, or 0 when the close was deferred.
int close_or_defer(int fd);

}  // namespace brackwen
