#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace brackwen {

namespace detail {
struct CancelState;
}

// A set-once stop signal shared between whoever may cancel and the work that
// watches it; copies share one state. Work that sleeps outside the token (a
// child-process poll) registers a waker that interrupts its own sleep.
class CancellationToken {
  public:
    // Keeps a waker registered; once the handle is gone the waker is removed
    // and no longer called.
    class WakerRegistration {
      public:
        WakerRegistration() = default;
        ~WakerRegistration();
        WakerRegistration(WakerRegistration&& other) noexcept;
        WakerRegistration& operator=(WakerRegistration&& other) noexcept;
        WakerRegistration(const WakerRegistration&) = delete;
        WakerRegistration& operator=(const WakerRegistration&) = delete;
        void reset();

      private:
        friend class CancellationToken;
        std::shared_ptr<detail::CancelState> state_;
        std::uint64_t id_ = 0;
    };

    CancellationToken();

    // Sets the token (idempotent) and calls every registered waker once.
    void cancel() const;
    bool is_cancelled() const;

    // Registers `waker`, called on the cancelling thread; called at once when
    // the token is already set.
    [[nodiscard]] WakerRegistration add_waker(std::function<void()> waker) const;

  private:
    std::shared_ptr<detail::CancelState> state_;
};

// The text every cancelled wait of a generation ends with.
inline constexpr const char* kGenerationCancelledMessage = "AI generation cancelled";

}  // namespace brackwen
