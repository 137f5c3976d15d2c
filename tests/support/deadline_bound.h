#pragma once

#include <gtest/gtest.h>

#include <chrono>

namespace brackwen::testing {

// How long past its deadline a call may take to give up: scheduling on a
// loaded two-core machine running the sanitizer build. A test server that
// keeps every read alive runs on well past deadline + slack, so a call
// without the deadline (or with a longer one) fails the bound.
inline constexpr std::chrono::milliseconds kDeadlineSlack{5000};

// Success when `elapsed` lies in [deadline, deadline + kDeadlineSlack): the
// call gave up at its overall deadline, not at another time-out before or
// after it.
::testing::AssertionResult ended_at_deadline(std::chrono::steady_clock::duration elapsed,
                                             std::chrono::milliseconds deadline);

}  // namespace brackwen::testing
