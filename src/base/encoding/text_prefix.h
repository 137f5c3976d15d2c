#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace brackwen::text {

// The start of a text file and its full length, read in bounded pieces.
struct TextFilePrefix {
    std::string text;               // the first characters of the decoded text (UTF-8)
    std::uint64_t total_chars = 0;  // Unicode scalar values of the whole decoded text
    std::string encoding;           // "utf-8", "utf-8-bom" or "gbk"
};

// Decides and decodes exactly as read_text_file does (same encodings, same
// failure messages), but keeps only the first `keep_chars` characters and
// counts the rest, so memory stays bounded whatever the file's size. A file
// that is not valid UTF-8 is read a second time as GBK.
Result<TextFilePrefix> read_text_file_prefix(const std::filesystem::path& path, std::size_t keep_chars);

}  // namespace brackwen::text
