#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

// Whole-file reads of project files with a size cap, shared by the build
// integrations that read the user's project, include and Makefile texts.
namespace brackwen::core::build {

// The bytes of a regular file, at most `limit` of them. The file is opened
// without blocking, so a FIFO named like a project cannot hold the caller.
// Failures read "Unable to read file: " and the cause; a file that is not a
// regular one gives the cause "Is a directory". A file larger than `limit`,
// also one that grew after it was measured, fails with the kind
// `invalid_argument` and "Unable to read file: File too large".
Result<std::string> read_bounded_file(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace brackwen::core::build
