#pragma once

// The bounded walks of the C and C++ symbol search: a stack of directories,
// the last one pushed listed next, entries in listing order, directories
// entered down to a fixed depth except build and tool folders, links never
// followed, and only regular files reported. Folders are opened relative to
// their parent without following links, and files are opened non-blocking,
// so neither a swapped folder nor a FIFO can stall the caller.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brackwen::lsp {

// One regular file of a walk: its path text, its name and the folder it
// lies in, open for reads relative to it.
struct SourceWalkFile {
    const std::string& path;
    std::string_view name;
    int directory_fd;
};

// Returns true to stop the walk.
using SourceWalkVisitor = std::function<bool(const SourceWalkFile&)>;

// Walks `root` (a path text without a trailing "/", or "/").
void walk_source_tree(const std::string& root, const SourceWalkVisitor& visit);

// Reads a regular file of at most `limit` bytes, opened without blocking;
// nothing for anything else. With `directory_fd` the name is opened relative
// to that folder and a link is not followed; otherwise `path` is opened and
// links are followed.
std::optional<std::string> read_source_file(const std::string& path, std::uint64_t limit,
                                            int directory_fd = -1, std::string_view name = {});

}  // namespace brackwen::lsp
