#pragma once

#include <dirent.h>

#include <cstddef>
#include <memory>

namespace brackwen::platform {

// The entries of an open folder, read straight from its descriptor. A walk
// opens its folders with O_DIRECTORY | O_CLOEXEC; fdopendir would check that
// again at one stat and two fcntl calls per folder, which on a tree of
// thousands of folders is thousands of system calls for nothing.
class FolderEntries {
  public:
    // Takes `fd` over: it is closed when this goes away, unless `owned` is
    // false (the caller keeps it open for calls relative to the folder).
    explicit FolderEntries(int fd, bool owned = true);
    ~FolderEntries();
    FolderEntries(const FolderEntries&) = delete;
    FolderEntries& operator=(const FolderEntries&) = delete;

    int fd() const { return fd_; }

    // The next entry ("." and ".." included, as the system lists them), or
    // null at the end; a failed read leaves its errno in `error` (0 at the
    // end).
    const dirent64* next(int& error);

  private:
    static constexpr std::size_t kBufferBytes = 32 * 1024;
    int fd_;
    bool owned_;
    std::unique_ptr<char[]> buffer_;
    std::size_t filled_ = 0;
    std::size_t at_ = 0;
};

}  // namespace brackwen::platform
