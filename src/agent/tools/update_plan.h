#pragma once

#include <nlohmann/json_fwd.hpp>

#include "agent/tools/tool_context.h"
#include "agent/tools/tool_results.h"

namespace brackwen::tools {

// Checks and normalises the model's working plan and hands it back as the
// result: {items: [{step, status}], summary}. Nothing is kept between calls.
WorkspaceToolOutcome update_plan_tool(const ToolRun& run, const nlohmann::json& arguments);

}  // namespace brackwen::tools
