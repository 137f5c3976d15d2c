/*
 * Copies one regular file or a whole folder tree to a target that must not exist yet. Both public
 * functions rely on copy_open_file to create each file and on copy_contents to move its bytes. The
 * tree walk goes through descriptors of open folders instead of joined paths, so entries are
 * looked up in the folder that was actually opened. The file helpers return an errno, which their
 * callers turn into error text, and the first failure ends the copy.
 */
#include "workspace/file_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/os_error.h"
#include "platform/folder_entries.h"
#include "workspace/file_paths.h"
#include "workspace/read_only_file.h"

namespace brackwen::workspace {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_EXCL makes an existing target fail with EEXIST instead of being overwritten.
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Copies the contents of `in` to `out`: 0 or an errno.
int copy_contents(int in, int out) {
    bool in_kernel = true;
    std::vector<char> buffer;
    for (;;) {
        if (in_kernel) {
            // Null offsets make the call use and advance both descriptors' own positions. Each
            // call moves at most 1 GiB, so a 2.5 GiB file takes at least three before the one that
            // returns 0 at the end.
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) return 0;
            if (errno == EINTR) continue;
            // These errors mean the kernel can't copy between this pair of files, so the loop
            // changes to read and write for good. Because the file positions have advanced, it
            // carries on after whatever was already copied.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
            in_kernel = false;
            buffer.resize(1 << 17);
        }
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write may take only part of the buffer: if 100000 of 131072 bytes go out, the next
        // round writes the remaining 31072.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += w;
        }
    }
}

// Copies the open source file `in` with mode `mode` to the new name `name`
// relative to `dir_fd`: 0 or an errno.
int copy_open_file(int in, mode_t mode, int dir_fd, const char* name) {
    // The file starts out private to its owner and gets the source's permissions only once its
    // contents are complete.
    UniqueFd out(::openat(dir_fd, name, kNewFileFlags, 0600));
    if (!out.valid()) return errno;
    if (const int err = copy_contents(in, out.get()); err != 0) return err;
    // fchmod isn't subject to the umask, so the permission bits match the source exactly; the mask
    // drops the file type bits of st_mode.
    if (::fchmod(out.get(), mode & 07777) != 0) return errno;
    // Closed by hand, after release() gives up ownership, because close can report a late write
    // error that a destructor would lose.
    if (::close(out.release()) != 0) return errno;
    return 0;
}

// Copies the folder `src_fd` (taken over) into the new folder `dst_fd`.
Status copy_folder(int src_fd, int dst_fd) {
    platform::FolderEntries dir(src_fd);
    Status result;
    for (;;) {
        int error = 0;
        const dirent64* entry = dir.next(error);
        if (entry == nullptr) {
            if (error != 0) result = make_error("Unable to copy directory: " + os_error_text(error));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW describes a link itself rather than its target, which is what lets
        // links be skipped below.
        if (::fstatat(dir.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            result = make_error("Unable to copy directory: " + last_os_error_text());
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            // New folders get 0777 less the umask; unlike files, they don't take over the source's
            // mode.
            if (::mkdirat(dst_fd, entry->d_name, 0777) != 0) {
                result = make_error("Unable to copy directory: " + last_os_error_text());
                break;
            }
            const int sub_src = ::openat(dir.fd(), entry->d_name, kDirectoryFlags);
            if (sub_src < 0) {
                result = make_error("Unable to copy directory: " + last_os_error_text());
                break;
            }
            const int sub_dst = ::openat(dst_fd, entry->d_name, kDirectoryFlags);
            if (sub_dst < 0) {
                // The text is made before the close, which could change errno.
                result = make_error("Unable to copy directory: " + last_os_error_text());
                ::close(sub_src);
                break;
            }
            // The nested call takes over both descriptors, so nothing is closed here.
            result = copy_folder(sub_src, sub_dst);
            if (!result) break;
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;  // links and special files are skipped
        // O_NONBLOCK keeps the open from hanging if the entry has become a FIFO since the fstatat.
        UniqueFd in(::openat(dir.fd(), entry->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        if (!in.valid() || ::fstat(in.get(), &opened) != 0) {
            result = make_error("Unable to copy file: " + last_os_error_text());
            break;
        }
        if (!S_ISREG(opened.st_mode)) continue;  // swapped for a special file since it was listed
        if (const int err = copy_open_file(in.get(), opened.st_mode, dst_fd, entry->d_name); err != 0) {
            result = make_error("Unable to copy file: " + os_error_text(err));
            break;
        }
    }
    ::close(dst_fd);
    return result;
}

}  // namespace

Status copy_regular_file(const std::string& source, const std::string& target) {
    ReadOnlyFile in = open_read_only(source);
    if (!in.ok()) return make_error(os_error_text(in.error));
    // Checked on the opened file, so type and mode belong to the very file that is copied.
    if (!in.regular()) return make_error("Path is not a file or directory");
    // c_str() would end at an embedded NUL and name a different file.
    if (target.find('\0') != std::string::npos) return make_error(os_error_text(EINVAL));
    if (const int err = copy_open_file(in.fd.get(), in.st.st_mode, AT_FDCWD, target.c_str()); err != 0)
        return make_error(os_error_text(err));
    return {};
}

Status copy_directory_recursive(const std::string& source, const std::string& target) {
    if (source.find('\0') != std::string::npos || target.find('\0') != std::string::npos)
        return make_error("Unable to copy directory: " + os_error_text(EINVAL));
    if (::mkdir(target.c_str(), 0777) != 0) return make_error("Unable to copy directory: " + last_os_error_text());
    // Without O_NOFOLLOW, a source that is itself a link to a folder is followed, whereas links
    // inside the tree are skipped.
    const int src = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (src < 0) return make_error("Unable to copy directory: " + last_os_error_text());
    const int dst = ::open(target.c_str(), kDirectoryFlags);
    if (dst < 0) {
        // Saved first because close may overwrite errno.
        const int err = errno;
        ::close(src);
        return make_error("Unable to copy directory: " + os_error_text(err));
    }
    return copy_folder(src, dst);
}

}  // namespace brackwen::workspace
