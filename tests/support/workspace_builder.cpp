/*
 * Builds fixture trees on disk and reads files back byte for byte. Each builder call acts at once,
 * placing its path under the root, and returns the builder for chaining; files() passes each row
 * on to dir() or file().
 */
#include "support/workspace_builder.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brackwen::testing {

namespace fs = std::filesystem;

WorkspaceBuilder& WorkspaceBuilder::file(std::string_view rel, std::string_view bytes) {
    const fs::path target = root_ / rel;
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Streams do not throw by default, so without this check a failed open would go unnoticed.
    if (!out) throw std::runtime_error("cannot write fixture " + target.string());
    return *this;
}

WorkspaceBuilder& WorkspaceBuilder::dir(std::string_view rel) {
    fs::create_directories(root_ / rel);
    return *this;
}

WorkspaceBuilder& WorkspaceBuilder::symlink(std::string_view rel, const fs::path& target) {
    const fs::path link = root_ / rel;
    fs::create_directories(link.parent_path());
    // The target is stored as given: a relative one resolves from the link's folder, not from
    // root_.
    fs::create_symlink(target, link);
    return *this;
}

WorkspaceBuilder& WorkspaceBuilder::files(std::initializer_list<FileSpec> specs) {
    for (const auto& spec : specs) {
        if (!spec.path.empty() && spec.path.back() == '/') {
            dir(spec.path);
        } else {
            file(spec.path, spec.bytes);
        }
    }
    return *this;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace brackwen::testing
