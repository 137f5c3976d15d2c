#pragma once

#include <cstddef>

namespace brackwen::testing {

// The number of threads this process has now (its entries under
// /proc/self/task); 0 when they cannot be listed.
std::size_t thread_count();

}  // namespace brackwen::testing
