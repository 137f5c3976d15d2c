#pragma once

#include <cstddef>
#include <vector>

namespace brackwen {

// Descriptors that a thread may close a little later than where it lets go
// of them. While a DeferredCloses lives on a thread, close_or_defer() on that
// thread hands the descriptor to it, and it closes them all when it goes
// away; without one, close_or_defer() closes at once. A piece of work that
// others wait for opens one so that it can report its end first and close
// its descriptors (a system call each, which for a socket also ends the
// connection) after. Scopes nest: the innermost one takes the descriptors.
class DeferredCloses {
  public:
    DeferredCloses();
    ~DeferredCloses();
    DeferredCloses(const DeferredCloses&) = delete;
    DeferredCloses& operator=(const DeferredCloses&) = delete;

    // How many descriptors wait for this scope's end.
    std::size_t pending() const { return fds_.size(); }

  private:
    friend int close_or_defer(int fd);
    DeferredCloses* outer_;
    std::vector<int> fds_;
};

// Closes `fd` now, or when this thread's innermost DeferredCloses ends. The
// result is close(2)'s, or 0 when the close was deferred.
int close_or_defer(int fd);

}  // namespace brackwen
