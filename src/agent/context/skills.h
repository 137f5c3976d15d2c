#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brackwen::context {

// The names of a folder's subfolders (links followed), byte-sorted, repeats
// kept. Entries that cannot be read or whose names are not valid UTF-8 are
// left out; a folder that cannot be listed gives an empty list.
std::vector<std::string> list_skill_names(const std::filesystem::path& directory);

// The skill names of a workspace: the subfolders of its `.ai/skills` folder.
std::vector<std::string> list_workspace_ai_dir(const std::filesystem::path& workspace);

}  // namespace brackwen::context
