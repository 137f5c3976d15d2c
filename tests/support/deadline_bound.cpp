/*
 * Checks that a timed call gave up inside a window starting at its deadline, and reports the
 * measured time and both limits when it did not.
 */
#include "support/deadline_bound.h"

namespace brackwen::testing {

::testing::AssertionResult ended_at_deadline(std::chrono::steady_clock::duration elapsed,
                                             std::chrono::milliseconds deadline) {
    // The cast drops fractions, so 999.9 ms counts as 999 and misses a 1000 ms deadline.
    const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
    if (taken >= deadline && taken < deadline + kDeadlineSlack) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "gave up after " << taken.count() << " ms; the deadline is "
                                         << deadline.count() << " ms (allowed up to "
                                         << (deadline + kDeadlineSlack).count() << " ms)";
}

}  // namespace brackwen::testing
