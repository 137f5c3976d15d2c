/*
 * Reads the system clock as nanoseconds and derives the coarser units by truncating division, so
 * 1,999,999 ns gives 1 ms.
 */
#include "base/clock.h"

#include <chrono>

namespace brackwen {

std::uint64_t unix_now_ms() {
    return unix_now_ns() / 1000000;
}

std::uint64_t unix_now_seconds() {
    return unix_now_ns() / 1000000000;
}

std::uint64_t unix_now_ns() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::uint64_t unix_ms(const struct timespec& time) {
    // Checked before the cast, which would turn a negative count into a huge unsigned one.
    if (time.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(time.tv_sec) * 1000 +
           static_cast<std::uint64_t>(time.tv_nsec) / 1000000;
}

}  // namespace brackwen
