#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "agent/tools/path_policy.h"
#include "agent/tools/tool_context.h"
#include "agent/tools/tool_results.h"

namespace brackwen::tools {

// Runs one call by its exact name and returns the tool's outcome unchanged.
WorkspaceToolOutcome run_workspace_tool(const ToolRun& run, std::string_view name,
                                        const nlohmann::json& arguments);

}  // namespace brackwen::tools
