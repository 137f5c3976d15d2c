#pragma once

#include <cstddef>
#include <vector>

namespace brackwen {

// Descriptors that a thread may close a little later than where it lets go
// of them. While a DeferredCloses lives on a thread, close_or_defer() on that
// thread hands the descriptor to it, and it closes them all when it goes
// away or is told to; without one, close_or_defer() closes at once. A thread
// that runs work others wait for opens one so that the work can report its
// end first and the descriptors are closed (a system call each, which for a
// socket also ends the connection) after. Scopes nest: the innermost one
// takes the descriptors.
class DeferredCloses {
  public:
    DeferredCloses();
    ~DeferredCloses();
    DeferredCloses(const DeferredCloses&) = delete;
    DeferredCloses& operator=(const DeferredCloses&) = delete;

    // How many descriptors wait for this scope's end.
    std::size_t pending() const { return fds_.size(); }
    // Closes them now; the scope goes on taking descriptors.
    void close_now();

  private:
    friend int close_or_defer(int fd);
    DeferredCloses* outer_;
    std::vector<int> fds_;
};

// Closes `fd` now, or when this thread's innermost DeferredCloses ends. The
// result is close(2)'s, or 0 when the close was deferred.
int close_or_defer(int fd);

}  // namespace brackwen
