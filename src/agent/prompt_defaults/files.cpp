/*
 * Wraps the POSIX calls so that failures come back as values, with a test hook asked first in
 * creation, writing, flushing and renaming. A hook's error number takes the same path as a real
 * one, so cleanup and reporting are the same for both.
 */
#include "agent/prompt_defaults/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/file_io.h"
#include "base/os_error.h"
#include "base/path_text.h"
#include "platform/rename.h"

namespace brackwen::prompt_defaults {
namespace {

FileFailure failure_of(int error_number) {
    return FileFailure{error_number, os_error_text(error_number)};
}

// Zero means go on with the real operation, which is also the answer when no hook is installed.
int hook(PromptFileOp op, const std::filesystem::path& subject) {
    const auto& seams = prompt_defaults_seams();
    return seams.fail_op ? seams.fail_op(op, subject) : 0;
}

}  // namespace

ReadOutcome read_whole_file(const std::filesystem::path& path) {
    ReadOutcome out;
    auto bytes = read_file_bytes(path);
    if (bytes) {
        out.bytes = std::move(*bytes);
    } else {
        // As the open did: a dangling link is missing too.
        struct stat st {};
        // The stat runs after the failed read and follows links. Only the cause text is filled in
        // here; the error number stays 0.
        out.missing = ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
        out.failure.cause = bytes.message();
    }
    return out;
}

bool path_entry_exists(const std::filesystem::path& path) {
    struct stat st {};
    // Any lstat failure, such as a folder that may not be searched, also reads as "no entry".
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<CreateFailure> create_exclusive_file(const std::filesystem::path& path, std::string_view bytes,
                                                   const std::filesystem::path& subject) {
    if (int e = hook(PromptFileOp::Create, subject)) return CreateFailure{CreateStep::Create, failure_of(e)};
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return CreateFailure{CreateStep::Create, failure_of(errno)};
    int e = hook(PromptFileOp::Write, subject);
    if (!e) e = write_all(fd, bytes);
    if (!e) e = hook(PromptFileOp::Flush, subject);
    // Flushing before the close means a later rename exposes a file whose bytes have already been
    // flushed.
    if (!e && ::fsync(fd) != 0) e = errno;
    // A close error counts only if nothing failed earlier, so the first cause is the one reported;
    // EINTR is not treated as a failure.
    if (::close(fd) != 0 && !e && errno != EINTR) e = errno;
    if (e) {
        ::unlink(path.c_str());
        // Flush and close failures are reported as the Write step too.
        return CreateFailure{CreateStep::Write, failure_of(e)};
    }
    return std::nullopt;
}

std::optional<FileFailure> rename_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to,
                                             const std::filesystem::path& subject) {
    if (int e = hook(PromptFileOp::Rename, subject)) return failure_of(e);
    if (int e = platform::rename_no_replace(from.c_str(), to.c_str())) return failure_of(e);
    return std::nullopt;
}

std::optional<FileFailure> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return failure_of(errno);
    return std::nullopt;
}

void sync_folder(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
    static std::atomic<unsigned long long> counter{0};
    auto n = counter.fetch_add(1);
    // For "ask.md" in process 4242 the first name is ".ask.md.4242.0.tmp"; the atomic counter
    // separates threads and the process id separates processes.
    std::string name = "." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                       std::to_string(n) + ".tmp";
    return target.parent_path() / name;
}

std::string display(const std::filesystem::path& path) {
    return path_to_text(path);
}

}  // namespace brackwen::prompt_defaults
