#include "base/cancel.h"

#include <atomic>
#include <map>
#include <mutex>

namespace brackwen {

namespace detail {
struct CancelState {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;  // guards wakers and next_id; held while wakers run
    std::map<std::uint64_t, std::function<void()>> wakers;
    std::uint64_t next_id = 1;
};
}  // namespace detail

CancellationToken::CancellationToken() : state_(std::make_shared<detail::CancelState>()) {}

void CancellationToken::cancel() const {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.exchange(true)) return;
    for (auto& [id, waker] : state_->wakers)
        waker();
}

bool CancellationToken::is_cancelled() const {
    return state_->cancelled.load();
}

CancellationToken::WakerRegistration CancellationToken::add_waker(std::function<void()> waker) const {
    WakerRegistration registration;
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.load()) {
        waker();
        return registration;
    }
    registration.state_ = state_;
    registration.id_ = state_->next_id++;
    state_->wakers.emplace(registration.id_, std::move(waker));
    return registration;
}

CancellationToken::WakerRegistration::~WakerRegistration() {
    reset();
}

CancellationToken::WakerRegistration::WakerRegistration(WakerRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
    other.id_ = 0;
}

CancellationToken::WakerRegistration& CancellationToken::WakerRegistration::operator=(
    WakerRegistration&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void CancellationToken::WakerRegistration::reset() {
    if (!state_) return;
    {
        // Taking the lock also waits for a waker that is running right now.
        std::lock_guard lock(state_->mutex);
        state_->wakers.erase(id_);
    }
    state_.reset();
    id_ = 0;
}

}  // namespace brackwen
