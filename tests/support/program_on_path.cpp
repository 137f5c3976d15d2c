/*
 * Searches the folders of PATH in order for an executable regular file; an unset PATH finds
 * nothing.
 */
#include "support/program_on_path.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace brackwen::testing {

std::optional<std::filesystem::path> program_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path == nullptr ? "" : path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        // Empty and relative entries depend on the current folder, so they are passed over.
        if (folder.empty() || folder.front() != '/') continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        // With an error code, a folder that cannot be read counts as no match instead of throwing.
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace brackwen::testing
