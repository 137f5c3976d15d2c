/*
 * Keeps a per-thread stack of scopes, linked through outer_, that collect descriptors and
 * callbacks until close_now() or the scope's end. Without a scope, close_or_defer() closes at once
 * and defer_work() returns false, leaving the work to its caller. Scopes must end on their own
 * thread in reverse order of creation.
 */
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
    // Popped first, so anything the work defers from here on goes to the outer scope.
    innermost = outer_;
    close_now();
}

void DeferredCloses::close_now() {
    // Work deferred by the work is done too.
    while (!work_.empty()) {
        // Taken out of the member because a callback may append to work_, which would invalidate
        // the loop's iterators.
        auto work = std::move(work_);
        work_.clear();
        for (const auto& [run, arg] : work)
            run(arg);
    }
    for (const int fd : fds_)
        ::close(fd);
    fds_.clear();
}

bool DeferredCloses::defer_work(Work work, void* arg) {
    DeferredCloses* scope = innermost;
    if (!scope) return false;
    try {
        scope->work_.emplace_back(work, arg);
        return true;
    } catch (...) {
        return false;
    }
}

void DeferredCloses::forget_work(void* arg) {
    for (DeferredCloses* scope = innermost; scope; scope = scope->outer_)
        std::erase_if(scope->work_, [arg](const auto& entry) { return entry.second == arg; });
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
