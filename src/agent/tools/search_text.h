#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/tool_context.h"
#include "agent/tools/tool_results.h"
#include "base/unicode.h"

namespace brackwen::tools {

// Full Unicode lower-casing lives in base; the search tools use it by this name.
using brackwen::full_lower_case;

// A line as a result shows it: White_Space trimmed at both ends, cut to its
// first 240 scalar values with no mark.
std::string result_line_text(std::string_view line);

// Files under a target that contain a literal text or match an expression,
// one record per matching line with optional context lines.
WorkspaceToolOutcome search_text(const ToolRun& run, const nlohmann::json& arguments);

// Whether regex searches rule out files that lack the literals every match
// must contain before running the expression (on by default). Turned off
// only by tests that compare both paths.
void set_search_text_regex_prefilter(bool enabled);

}  // namespace brackwen::tools
