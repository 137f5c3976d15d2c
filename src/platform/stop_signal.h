#pragma once

#include <functional>
#include <memory>

namespace brackwen::platform {

// A stop request that a blocking wait of this layer watches (the captured
// run). The wait asks stop_requested() between its sleeps and, so that a
// sleep ends as soon as the stop comes, registers a wake callback that the
// requesting thread calls once. The shared cancellation token implements it.
class StopSignal {
  public:
    // Keeps a wake callback registered; once it is gone the callback is no
    // longer called.
    using WakeRegistration = std::shared_ptr<void>;

    virtual bool stop_requested() const = 0;
    // Registers `wake`; when the stop was already requested it is called at
    // once, before the function returns.
    [[nodiscard]] virtual WakeRegistration on_stop(std::function<void()> wake) const = 0;

  protected:
    StopSignal() = default;
    StopSignal(const StopSignal&) = default;
    StopSignal& operator=(const StopSignal&) = default;
    ~StopSignal() = default;
};

}  // namespace brackwen::platform
