#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace brackwen::testing {

// One row of a fixture tree. A path ending in "/" makes a directory; any other
// path is a file holding exactly `bytes` (so GBK or BOM fixtures are written
// as escaped bytes, e.g. "\xD6\xD0\xCE\xC4").
struct FileSpec {
    std::string path;
    std::string bytes;
};

// Writes a small tree of files under a root, creating parent folders.
class WorkspaceBuilder {
  public:
    explicit WorkspaceBuilder(std::filesystem::path root) : root_(std::move(root)) {}

    WorkspaceBuilder& file(std::string_view rel, std::string_view bytes);
    WorkspaceBuilder& dir(std::string_view rel);
    WorkspaceBuilder& symlink(std::string_view rel, const std::filesystem::path& target);
    WorkspaceBuilder& files(std::initializer_list<FileSpec> specs);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path operator/(std::string_view rel) const { return root_ / rel; }

  private:
    std::filesystem::path root_;
};

// Reads a whole file as bytes (empty when it cannot be read).
std::string read_bytes(const std::filesystem::path& path);

}  // namespace brackwen::testing
