#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace brackwen {

// Where a file lives decides the mode of a new file and whether an in-place
// write may stand in when no temporary file can be made.
enum class FilePlace {
    user_directory,  // new files 0600; never written in place
    workspace,       // new files 0666 minus the umask; in-place write as a last resort
};

// The step at which a write failed.
enum class WriteStep {
    resolve_target,  // following the target's symbolic links
    open_target,     // the existing target cannot be opened for writing
    create_temp,     // no temporary file beside the target
    write,
    sync,
    rename,
};

// How the final name is treated when it is a symbolic link.
enum class FinalLink {
    // The link chain is followed and its final target replaced; the links
    // stay links, and a dangling one gets its target created. An existing
    // target that is no regular file (a FIFO, a device) is written in place.
    follow,
    // The name is written as given: a link found there is replaced by the
    // new file, never written through, and so is any other file that is not
    // a regular one. Callers that honour a link resolve it first (and judge
    // its target); a link that appears after that is not followed. The
    // folder is opened from its canonical path and every step is taken
    // relative to it; an existing file without write bits is refused, also
    // for root.
    replace,
};

struct AtomicWriteOptions {
    FilePlace place = FilePlace::user_directory;
    // Mode forced on the written file whatever the old file had (providers.json: 0600).
    std::optional<mode_t> mode;
    FinalLink final_link = FinalLink::follow;
    // Whether the folder is synced after the rename, which makes the new
    // name durable at once instead of at the system's next write-back. The
    // contents are synced before the rename either way, so a crash leaves
    // the old file or the complete new one, never an empty or torn one.
    bool sync_folder = true;
};

struct WriteFailure {
    WriteStep step = WriteStep::write;
    int error_number = 0;
};

// Replaces the contents of `target` so that a crash or a full disk leaves
// either the old or the new bytes: a temporary file in the target's folder
// (O_EXCL|O_NOFOLLOW) gets the bytes, the old file's permissions (and owner
// where permitted), an fsync, and is renamed over the target; then the
// folder is synced unless `options.sync_folder` is off. `options.final_link`
// decides what happens to a symbolic link at the target. The temporary file
// is removed on failure. Missing folders are not created. The failure
// message is the cause only ("No space left on device (os error 28)");
// `failure`, when given, receives the step and errno.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const AtomicWriteOptions& options = {}, WriteFailure* failure = nullptr);

// The process's file mode creation mask, read without changing it.
mode_t current_umask();

}  // namespace brackwen
