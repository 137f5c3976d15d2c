#pragma once

namespace brackwen::platform {

// Both programs move buffers of megabytes all the time: request bodies,
// replies, file contents, rendered tool results. By default the C library
// hands freed memory of that size back to the kernel, and the next buffer
// faults every page of it in again, which on virtual machines costs more
// than filling it. Called once at start-up, before any thread: buffers up to
// 8 MiB come from the heap, and up to 32 MiB of freed heap is kept for reuse.
void keep_freed_memory_for_reuse();

}  // namespace brackwen::platform
