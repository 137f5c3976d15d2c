#pragma once

#include <filesystem>
#include <optional>

namespace brackwen::platform {

// The path of the running program's executable, or nothing when the system
// cannot tell.
std::optional<std::filesystem::path> current_executable_path();

}  // namespace brackwen::platform
