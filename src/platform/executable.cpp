/*
 * Reads the /proc/self/exe link and answers nothing when the link cannot be read or is empty.
 */
#include "platform/executable.h"

#include <system_error>

namespace brackwen::platform {

std::optional<std::filesystem::path> current_executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

}  // namespace brackwen::platform
