#pragma once

#include <nlohmann/json_fwd.hpp>

#include "agent/tools/tool_results.h"

namespace brackwen::tools {

struct ToolRun;

// web_search: one search through the turn's broker, refused in the user's
// language while the broker is not ready; the first five results as data.
WorkspaceToolOutcome web_search_tool(const ToolRun& run, const nlohmann::json& arguments);

}  // namespace brackwen::tools
