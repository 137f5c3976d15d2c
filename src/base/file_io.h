#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brackwen {

// The whole file as bytes. The failure message is the cause only
// ("No such file or directory (os error 2)"); a missing file fails with
// kind not_found.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// The whole file, which must be valid UTF-8; otherwise the cause
// "stream did not contain valid UTF-8".
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// Writes every byte to the descriptor, resuming after interruptions and
// short writes. Returns 0, or the errno of the write that failed (EIO for a
// write that made no progress).
int write_all(int fd, std::string_view bytes);

// True when the path (after following links) can be queried; any failure to
// query it counts as missing.
bool path_exists(const std::filesystem::path& path) noexcept;

// True when the path names nothing at all (lstat reports ENOENT or ENOTDIR).
bool path_is_missing(const std::filesystem::path& path) noexcept;

}  // namespace brackwen
