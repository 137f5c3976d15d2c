#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.h"
#include "platform/stop_signal.h"

namespace brackwen {

namespace detail {
struct CancelState;
}

// A cooperative stop signal shared by reference between whoever may cancel
// (the cancel command, shutdown, a newer generation of the same session) and
// the work that watches it. Copies share one state. Once cancelled it stays
// cancelled. Blocked waits are woken through wakers: a waker is a callback
// registered by code that sleeps outside this token (a curl multi poll, a
// child-process poll) and that knows how to interrupt its own sleep.
class CancellationToken final : public platform::StopSignal {
  public:
    // A handle that keeps a waker registered; the waker is removed, and no
    // longer called once the destructor returns, when the handle goes away.
    class WakerRegistration {
      public:
        WakerRegistration() = default;
        ~WakerRegistration();
        WakerRegistration(WakerRegistration&& other) noexcept;
        WakerRegistration& operator=(WakerRegistration&& other) noexcept;
        WakerRegistration(const WakerRegistration&) = delete;
        WakerRegistration& operator=(const WakerRegistration&) = delete;
        void reset();
        // Drops the registration without waiting for a call of the waker
        // that is running on another thread right now: that call goes on,
        // and the waker is destroyed on the cancelling thread once it has
        // returned. Only for a waker that owns everything it touches; it
        // spares the owner a wait for a cancelling thread that the threads
        // it has just woken may keep off the processor.
        void release();

      private:
        friend class CancellationToken;
        std::shared_ptr<detail::CancelState> state_;
        std::uint64_t id_ = 0;
    };

    CancellationToken();

    // Sets the token (idempotent) and calls every registered waker once.
    void cancel() const;
    bool is_cancelled() const;

    // A descriptor that turns readable when the token is cancelled and stays
    // so, or -1 when the system gives none. Every wait that polls it wakes
    // from the one signal, so that a cancel wakes all of them at once rather
    // than one waker after the other (each of which may hand the cancelling
    // thread's processor to the thread it woke). Made on first use; when the
    // token's last copy goes away it is kept for a later token.
    int wake_fd() const;

    // Waits until the token is cancelled or `timeout` has passed; true when
    // cancelled (at once when it already was).
    bool wait_for(std::chrono::milliseconds timeout) const;

    // Registers `waker`, called from the cancelling thread when cancel()
    // happens. When the token is already cancelled the waker is called at
    // once, on this thread, before the function returns.
    [[nodiscard]] WakerRegistration add_waker(std::function<void()> waker) const;

    // The same two as seen by the blocking waits of the platform layer.
    bool stop_requested() const override { return is_cancelled(); }
    [[nodiscard]] WakeRegistration on_stop(std::function<void()> wake) const override;

    // Whether two tokens share one state (identity, not contents).
    bool same_as(const CancellationToken& other) const { return state_ == other.state_; }

  private:
    std::shared_ptr<detail::CancelState> state_;
};

// The token of one session's agent generation.
using GenerationCancelToken = CancellationToken;

// The text every cancelled wait of a generation ends with.
inline constexpr const char* kGenerationCancelledMessage = "AI generation cancelled";

// The failure of a generation that was cancelled.
inline Error cancelled_error() {
    return make_error(ErrorKind::cancelled, kGenerationCancelledMessage);
}

}  // namespace brackwen
