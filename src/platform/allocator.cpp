/*
 * Raises two malloc thresholds so that large freed buffers get reused.
 */
#include "platform/allocator.h"

#include <malloc.h>

namespace brackwen::platform {

void keep_freed_memory_for_reuse() {
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

}  // namespace brackwen::platform
