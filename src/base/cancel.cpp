#include "base/cancel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace brackwen {

namespace {

// Wake descriptors of tokens that went away, kept for later tokens. A
// cancelled subagent batch's token goes away on the way to the turn's end,
// where closing a descriptor that several threads have polled costs several
// microseconds, while the next token's first transfer would make one anyway.
class SpareWakeFds {
  public:
    SpareWakeFds() { fds_.reserve(kKept); }

    // A kept descriptor with its counter back at zero, or -1.
    int take() {
        int fd = -1;
        {
            const std::lock_guard lock(mutex_);
            if (fds_.empty()) return -1;
            fd = fds_.back();
            fds_.pop_back();
        }
        // A cancelled token left it readable; reading takes the counter back
        // to zero (and fails, harmlessly, when it already is).
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
        return fd;
    }

    void put(int fd) {
        {
            const std::lock_guard lock(mutex_);
            if (fds_.size() < kKept) {
                fds_.push_back(fd);
                return;
            }
        }
        ::close(fd);
    }

  private:
    static constexpr std::size_t kKept = 16;
    std::mutex mutex_;
    std::vector<int> fds_;
};

SpareWakeFds& spare_wake_fds() {
    // Never destroyed: a token may go away during static destruction.
    static SpareWakeFds* spares = new SpareWakeFds();
    return *spares;
}

}  // namespace

namespace detail {
struct CancelState {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::uint64_t, std::function<void()>> wakers;
    std::uint64_t next_id = 1;
    // A waker being called right now, and the thread calling it, so that a
    // registration going away waits for its waker to return before the
    // waker is destroyed; one that the waker itself drops is erased once it
    // has returned.
    std::uint64_t running_id = 0;
    std::thread::id running_thread;
    bool erase_running = false;
    std::condition_variable running_done;
    // The eventfd of wake_fd(), or -1 before its first use.
    int wake_fd = -1;

    CancelState() = default;
    CancelState(const CancelState&) = delete;
    CancelState& operator=(const CancelState&) = delete;
    ~CancelState() {
        if (wake_fd >= 0) spare_wake_fds().put(wake_fd);
    }
};
}  // namespace detail

CancellationToken::CancellationToken() : state_(std::make_shared<detail::CancelState>()) {}

void CancellationToken::cancel() const {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.cancelled.exchange(true)) return;
    if (s.wake_fd >= 0) {
        const std::uint64_t one = 1;
        // It cannot fail short of the counter's overflow, which one write
        // cannot reach.
        [[maybe_unused]] const ssize_t written = ::write(s.wake_fd, &one, sizeof one);
    }
    s.cv.notify_all();
    // Call each waker outside the lock so that it may take its own locks; a
    // registration removed meanwhile is skipped, one being removed waits. The
    // waker is called where it is kept, not copied (a copy allocates, on the
    // way to waking the waits): its entry stays until it has returned.
    std::uint64_t last = 0;
    for (;;) {
        auto it = s.wakers.upper_bound(last);
        if (it == s.wakers.end()) break;
        last = it->first;
        const std::function<void()>& waker = it->second;
        s.running_id = last;
        s.running_thread = std::this_thread::get_id();
        s.erase_running = false;
        lock.unlock();
        if (waker) waker();
        lock.lock();
        if (s.erase_running) s.wakers.erase(last);
        s.running_id = 0;
        s.running_done.notify_all();
    }
}

int CancellationToken::wake_fd() const {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    // Made under the lock that cancel() writes under: one made after the
    // cancel starts readable.
    if (s.wake_fd >= 0) return s.wake_fd;
    s.wake_fd = spare_wake_fds().take();
    if (s.wake_fd < 0) {
        s.wake_fd = ::eventfd(s.cancelled.load() ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    } else if (s.cancelled.load()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(s.wake_fd, &one, sizeof one);
    }
    return s.wake_fd;
}

bool CancellationToken::is_cancelled() const {
    return state_->cancelled.load(std::memory_order_acquire);
}

platform::StopSignal::WakeRegistration CancellationToken::on_stop(std::function<void()> wake) const {
    return std::make_shared<WakerRegistration>(add_waker(std::move(wake)));
}

bool CancellationToken::wait_for(std::chrono::milliseconds timeout) const {
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    return s.cv.wait_for(lock, timeout, [&] { return s.cancelled.load(); });
}

CancellationToken::WakerRegistration CancellationToken::add_waker(std::function<void()> waker) const {
    WakerRegistration reg;
    auto& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (!s.cancelled.load()) {
            reg.state_ = state_;
            reg.id_ = s.next_id++;
            s.wakers.emplace(reg.id_, std::move(waker));
            return reg;
        }
    }
    if (waker) waker();
    return reg;
}

CancellationToken::WakerRegistration::~WakerRegistration() {
    reset();
}

CancellationToken::WakerRegistration::WakerRegistration(WakerRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationToken::WakerRegistration& CancellationToken::WakerRegistration::operator=(
    WakerRegistration&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void CancellationToken::WakerRegistration::reset() {
    if (!state_) return;
    auto& s = *state_;
    {
        std::unique_lock lock(s.mutex);
        if (s.running_id == id_ && s.running_thread == std::this_thread::get_id()) {
            // The waker drops its own registration: it is erased once it has
            // returned.
            s.erase_running = true;
        } else {
            // The waker may be running on another thread; do not return (or
            // destroy it) while it still uses what its owner is about to
            // destroy.
            s.running_done.wait(lock, [&] { return s.running_id != id_; });
            s.wakers.erase(id_);
        }
    }
    state_.reset();
    id_ = 0;
}

void CancellationToken::WakerRegistration::release() {
    if (!state_) return;
    auto& s = *state_;
    {
        const std::lock_guard lock(s.mutex);
        if (s.running_id == id_)
            s.erase_running = true;
        else
            s.wakers.erase(id_);
    }
    state_.reset();
    id_ = 0;
}

}  // namespace brackwen
