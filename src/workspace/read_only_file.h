#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace brackwen::workspace {

using brackwen::UniqueFd;

// A user-named file opened for reading without blocking (O_NONBLOCK, so a
// FIFO or a device cannot hold the caller) and inspected through the same
// descriptor. `failed_step` tells which system step failed and `error` its
// errno; on success `regular` says whether it is a regular file, the only
// kind any file command reads.
struct ReadOnlyFile {
    enum class Step { none, open, inspect };
    UniqueFd fd;
    struct stat st {};
    Step failed_step = Step::none;
    int error = 0;
    bool ok() const { return failed_step == Step::none; }
    bool regular() const { return ok() && S_ISREG(st.st_mode); }
};

ReadOnlyFile open_read_only(std::string_view path);

// One pread at `offset`, retried on EINTR; -1 with errno on failure.
long pread_once(int fd, char* buffer, std::size_t length, std::uint64_t offset);

// stat (following links) or lstat of a path: 0, or the errno of the call.
// A NUL inside the path gives EINVAL, as the system step would.
int stat_path(std::string_view path, struct stat& st);
int lstat_path(std::string_view path, struct stat& st);

// Whether a mode has no write bit: the read-only attribute of these commands.
inline bool mode_is_readonly(mode_t mode) {
    return (mode & 0222) == 0;
}

}  // namespace brackwen::workspace
