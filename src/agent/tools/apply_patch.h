#pragma once

#include <nlohmann/json_fwd.hpp>

#include "agent/edits/text_writer.h"
#include "agent/tools/tool_results.h"

namespace brackwen::tools {

struct ToolRun;

inline constexpr std::size_t kMaxPatchEdits = 50;

// apply_patch: up to 50 search-and-replace edits over one or more files as
// one unit. Every edit is checked and applied in memory before the first
// write; when a write fails, the files written before it get their text back
// and nothing is logged.
WorkspaceToolOutcome apply_patch_tool(
    const ToolRun& run, const nlohmann::json& arguments,
    const edits::TextFileWriter& writer = edits::default_text_file_writer());

}  // namespace brackwen::tools
