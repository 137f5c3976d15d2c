#pragma once

#include <cstddef>

namespace brackwen {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + size)
// with huge pages. Only a hint, so nothing changes when the system refuses;
// a large buffer that is filled once (a file read whole, its decoded text)
// then costs one page fault per 2 MiB instead of one per 4 KiB. Call it
// before the memory is first written. Buffers below 4 MiB are left alone.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace brackwen
