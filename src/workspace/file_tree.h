#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// The file tree's commands: list one folder, create, delete, rename, copy in
// place and move entries. Every command that changes an entry answers the
// entry as it now is.
namespace brackwen::workspace {

struct FileTreeEntry {
    std::string path;
    std::string name;
    std::string kind;  // "directory" or "file"
    bool readonly = false;
    bool has_children = false;
};

struct PathNameRequest {
    std::string path;
    std::string name;
};

struct PathMoveRequest {
    std::string path;
    std::string parent;
};

// One folder's entries from the listing itself (links not followed): folders
// first, then by full-lower-cased name as UTF-8 bytes, stable.
Result<std::vector<FileTreeEntry>> list_dir(std::string_view path);
// The entry of a path, links followed.
Result<FileTreeEntry> build_file_tree_entry(std::string_view path);
// Whether a folder has a first entry; false when it cannot be listed.
bool directory_has_children(std::string_view path);
Status validate_entry_name(std::string_view name);

Result<FileTreeEntry> create_dir(std::string_view parent, std::string_view name);
Result<FileTreeEntry> create_file(std::string_view parent, std::string_view name);
Status delete_path(std::string_view path);
Result<FileTreeEntry> rename_path(const PathNameRequest& request);
Result<FileTreeEntry> copy_path(std::string_view path);
Result<FileTreeEntry> move_path(const PathMoveRequest& request);

// The name `copy_path` gives the copy of an entry named `name`.
std::string copy_name_for(std::string_view name, bool folder_or_link);

// Called by the folder removal of `delete_path` with each subfolder's path
// just before it is opened; tests use it to change the tree mid-walk.
void set_delete_walk_hook(std::function<void(const std::string& path)> hook);

std::string to_json_text(const FileTreeEntry& entry);

Result<PathNameRequest> read_path_name_request(const nlohmann::json& value);
Result<PathMoveRequest> read_path_move_request(const nlohmann::json& value);

}  // namespace brackwen::workspace

namespace brackwen::workspace {

// Shows the entry in the desktop's file manager without waiting:
// "Unable to inspect path: " for a path that cannot be inspected, "Unable to
// reveal path: " when no file manager or folder handler can be reached.
Status reveal_path_in_file_explorer(std::string_view path);

}  // namespace brackwen::workspace
