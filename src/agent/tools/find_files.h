#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/tools/tool_context.h"
#include "agent/tools/tool_results.h"
#include "workspace/glob.h"

namespace brackwen::tools {

struct FoundEntry {
    std::string path;
    bool directory = false;
};

struct FindFilesFilter {
    std::string kind;  // "file", "directory" or "any"
    const workspace::GlobList* patterns = nullptr;
    const workspace::GlobList* exclude = nullptr;
    std::uint64_t cap = 100;
};

// Decides about one entry and appends it when it passes the kind filter,
// the name policy (files only) and the globs. Returns true, without looking
// at the entry, when the results were already full.
bool consider_find_files_entry(const std::string& workspace_root, const std::string& path, bool external,
                               bool directory, const FindFilesFilter& filter,
                               std::vector<FoundEntry>& results);

// Glob texts as a result echoes them (as written; bytes that are not UTF-8
// replaced).
nlohmann::json glob_texts_json(const std::vector<std::string>& texts);

// Files and folders under a target whose paths match globs.
WorkspaceToolOutcome find_files(const ToolRun& run, const nlohmann::json& arguments);

}  // namespace brackwen::tools
