#pragma once

#include <nlohmann/json.hpp>

#include "agent/tools/tool_context.h"
#include "agent/tools/tool_results.h"

namespace brackwen::tools {

// The entries of a directory, or the tree below it.
WorkspaceToolOutcome list_workspace(const ToolRun& run, const nlohmann::json& arguments);

// The text of one file cut to a character budget, or a picture as an image
// attachment.
WorkspaceToolOutcome read_file(const ToolRun& run, const nlohmann::json& arguments);

// An inclusive range of lines of one text file.
WorkspaceToolOutcome read_line(const ToolRun& run, const nlohmann::json& arguments);

// Up to twenty files or line ranges; one entry's failure stays in the entry.
WorkspaceToolOutcome read_many(const ToolRun& run, const nlohmann::json& arguments);

}  // namespace brackwen::tools
