#pragma once

#include <cstdint>
#include <ctime>

namespace brackwen {

// Milliseconds since 1970 by the system clock; 0 while the clock reads a
// time before 1970.
std::uint64_t unix_now_ms();

// Whole seconds and nanoseconds since 1970 by the system clock; 0 while the
// clock reads a time before 1970.
std::uint64_t unix_now_seconds();
std::uint64_t unix_now_ns();

// A file time (st_mtim and its kin) as milliseconds since 1970; 0 for a time
// before 1970.
std::uint64_t unix_ms(const struct timespec& time);

}  // namespace brackwen
