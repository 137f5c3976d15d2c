#pragma once

#include <nlohmann/json_fwd.hpp>

#include "agent/tools/tool_context.h"
#include "agent/tools/tool_results.h"

namespace brackwen::tools {

// The installed plugins, their contributions and the run's callable plugin
// Agent tools. Takes no arguments; changes nothing.
WorkspaceToolOutcome list_plugins_tool(const ToolRun& run, const nlohmann::json& arguments);

}  // namespace brackwen::tools
