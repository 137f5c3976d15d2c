/*
 * Moves a name with one atomic kernel call, falling back to link and unlink, or to a test and
 * plain rename, where that call is unsupported.
 */
#include "platform/rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brackwen::platform {

int rename_no_replace(const char* from, const char* to) noexcept {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    const int refused = errno;
    if (refused != EINVAL && refused != ENOSYS) return refused;
    if (::link(from, to) == 0) {
        if (::unlink(from) == 0) return 0;
        // Saved first, because removing the new link may change errno.
        const int failed = errno;
        ::unlink(to);
        return failed;
    }
    if (errno != EPERM) return errno;  // EPERM: `from` is a folder
    struct stat st {};
    if (::lstat(to, &st) == 0) return EEXIST;
    return ::rename(from, to) == 0 ? 0 : errno;
}

}  // namespace brackwen::platform
