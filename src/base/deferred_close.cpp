#include "base/deferred_close.h"

#include <unistd.h>

namespace brackwen {
namespace {

thread_local DeferredCloses* innermost = nullptr;

}  // namespace

DeferredCloses::DeferredCloses() : outer_(innermost) {
    innermost = this;
}

DeferredCloses::~DeferredCloses() {
    innermost = outer_;
    close_now();
}

void DeferredCloses::close_now() {
    for (const int fd : fds_)
        ::close(fd);
    fds_.clear();
}

int close_or_defer(int fd) {
    if (DeferredCloses* scope = innermost) {
        try {
            scope->fds_.push_back(fd);
            return 0;
        } catch (...) {
            // Without room to keep it, it is closed now.
        }
    }
    return ::close(fd);
}

}  // namespace brackwen
