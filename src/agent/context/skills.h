#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brackwen::context {

// The names of a folder's subfolders (links followed), byte-sorted, repeats
// kept. Entries that cannot be read, whose names are not valid UTF-8 or hold
// a control character (C0, DEL or C1) are left out, so that no name can break
// the line-based texts that list skills to the model; a folder that cannot be
// listed gives an empty list.
std::vector<std::string> list_skill_names(const std::filesystem::path& directory);

// The skill names of a workspace: the subfolders of its `.ai/skills` folder.
std::vector<std::string> list_workspace_ai_dir(const std::filesystem::path& workspace);

// The names of all user skills, byte-sorted without repeats, gathered from the
// user directory's `skills`, the `.codex/skills` folder beside the user
// directory and `$CODEX_HOME/skills` (when set and not empty). A user
// directory that cannot be resolved drops its two locations; a location named
// twice is listed once.
std::vector<std::string> discover_skill_directories();

}  // namespace brackwen::context
