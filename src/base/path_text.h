#pragma once

#include <filesystem>
#include <string>

namespace brackwen {

// A path shown as text: its bytes read as UTF-8, each invalid sequence
// replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace brackwen
