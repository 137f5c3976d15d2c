#pragma once

// Plugin files (manifests, icons, rules, packages) are named by whoever
// wrote the plugin, so they are opened without blocking (a FIFO cannot hold
// a listing) and read only when fstat shows a regular file, never past a
// limit.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace brackwen::core {

struct BoundedFile {
    std::string bytes;       // empty when the file is over the limit
    std::uint64_t size = 0;  // the length fstat reported
    bool too_large = false;  // longer than the limit; nothing read
};

// The cause text is the system's ("No such file or directory (os error
// 2)"), or "not a regular file" for a folder, FIFO or device.
Result<BoundedFile> read_bounded_regular_file(const std::filesystem::path& path, std::uint64_t limit);
// The same into the caller's `file`, whose buffer keeps its capacity from one
// read to the next (many large files in a row, such as plugin icons).
Status read_bounded_regular_file_into(const std::filesystem::path& path, std::uint64_t limit, BoundedFile& file);

// Copies the regular file `from` to a new file `to` (created with
// O_CREAT|O_TRUNC|O_NOFOLLOW, mode 0666 less the umask), at most `limit`
// bytes; a longer source fails with "file grew past its inspected size".
// The cause text is the system's.
Status copy_bounded_regular_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                 std::uint64_t limit);

// The canonical form of a path, or the system's cause text.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace brackwen::core
