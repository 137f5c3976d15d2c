#pragma once

#include <nlohmann/json_fwd.hpp>

#include "agent/tools/tool_results.h"

namespace brackwen::tools {

struct ToolRun;

// The three read-only Git tools; git runs once in the workspace root.
WorkspaceToolOutcome git_status_tool(const ToolRun& run, const nlohmann::json& arguments);
WorkspaceToolOutcome git_diff_tool(const ToolRun& run, const nlohmann::json& arguments);
WorkspaceToolOutcome git_log_tool(const ToolRun& run, const nlohmann::json& arguments);

}  // namespace brackwen::tools
