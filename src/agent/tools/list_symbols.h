#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "agent/tools/tool_context.h"
#include "agent/tools/tool_results.h"

namespace brackwen::tools {

// The symbol records of a decoded text: declarations of functions, types,
// constants and macros found by four fixed line expressions, in line order.
nlohmann::json list_symbols_by_regex(std::string_view display_path, std::string_view text);

// An outline of one source file.
WorkspaceToolOutcome list_symbols(const ToolRun& run, const nlohmann::json& arguments);

}  // namespace brackwen::tools
