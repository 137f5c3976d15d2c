#pragma once

#include <filesystem>
#include <string>

namespace brackwen::testing {

// The whole file as bytes; empty when it cannot be read.
std::string read_file_contents(const std::filesystem::path& path);

// Writes the bytes over the file, creating missing folders first.
void write_file_contents(const std::filesystem::path& path, const std::string& bytes);

}  // namespace brackwen::testing
