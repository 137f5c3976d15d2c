/*
 * Reads and writes whole files in binary mode, so line ends pass through unchanged.
 */
#include "support/file_contents.h"

#include <fstream>
#include <sstream>

namespace brackwen::testing {

std::string read_file_contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file_contents(const std::filesystem::path& path, const std::string& bytes) {
    // A bare file name has no parent path, so there is no folder to create.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace brackwen::testing
