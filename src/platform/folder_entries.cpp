/*
 * Hands out directory records one by one from a buffer that getdents64 refills when the last
 * record is used up.
 */
#include "platform/folder_entries.h"

#include <unistd.h>

#include <cerrno>

namespace brackwen::platform {

FolderEntries::FolderEntries(int fd, bool owned) : fd_(fd), owned_(owned), buffer_(new char[kBufferBytes]) {}

FolderEntries::~FolderEntries() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

const dirent64* FolderEntries::next(int& error) {
    error = 0;
    if (at_ >= filled_) {
        const ssize_t n = ::getdents64(fd_, buffer_.get(), kBufferBytes);
        if (n < 0) {
            error = errno;
            return nullptr;
        }
        if (n == 0) return nullptr;
        filled_ = static_cast<std::size_t>(n);
        at_ = 0;
    }
    // Points into the buffer, so an entry is valid only until a later call refills it.
    const auto* entry = reinterpret_cast<const dirent64*>(buffer_.get() + at_);
    at_ += entry->d_reclen;
    return entry;
}

}  // namespace brackwen::platform
