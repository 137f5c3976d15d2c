#pragma once

#include <string>

#include "base/result.h"

namespace brackwen::workspace {

// Copies one regular file to a new name: the source is opened non-blocking
// and must be a regular file; the copy is created with O_EXCL|O_NOFOLLOW
// (never through a link holding the name), filled by copy_file_range or
// read/write, and given the source's permission bits. The failure is the
// cause only.
Status copy_regular_file(const std::string& source, const std::string& target);

// Copies a folder tree to a new folder: subfolders are created with mkdir,
// regular files copied as above; links and special files (FIFOs, devices,
// sockets) are skipped silently. The first failure ends the copy and what
// was copied stays. Failures read "Unable to copy directory: " or "Unable to
// copy file: " with the cause.
Status copy_directory_recursive(const std::string& source, const std::string& target);

}  // namespace brackwen::workspace
