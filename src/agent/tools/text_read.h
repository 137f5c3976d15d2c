#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brackwen::tools {

// Whole-file text reads of the agent tools stop at this size.
inline constexpr std::uint64_t kToolReadLimit = 20971520;

// Reads an open file to its end, but never more than `limit` + 1 bytes, so a
// file that grew past the limit after it was inspected is noticed. The
// buffer starts at `size_hint` + 1. The failure is the system's cause.
Result<std::string> read_to_limit(int fd, std::uint64_t size_hint, std::uint64_t limit);

struct ToolTextFile {
    std::string text;
    std::string encoding;    // "utf-8", "utf-8-bom" or "gbk"
    std::uint64_t size = 0;  // as the file system reported it before reading
};

// Reads and decodes a whole text file for a tool. The file is opened
// non-blocking and must be a regular file (`not_file_message` otherwise), so
// a FIFO cannot hold the turn; files above 20 MiB fail with "File exceeds
// the 20 MiB workspace tool read limit ({} bytes)".
Result<ToolTextFile> read_tool_text_file(const std::filesystem::path& path,
                                         std::string_view not_file_message);

}  // namespace brackwen::tools
