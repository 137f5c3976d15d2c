/*
 * Shrinks a buffer to its whole 2 MiB pages and hints those to madvise, ignoring the result.
 */
#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace brackwen {

void advise_huge_pages(void* data, std::size_t size) {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    if (data == nullptr || size < 2 * kHugePage) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Start rounds up and end rounds down, keeping neighbouring memory out: 5 MiB at address 1 MiB
    // yields 2 to 6 MiB.
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
    if (last <= first) return;
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace brackwen
