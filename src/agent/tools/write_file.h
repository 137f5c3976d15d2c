#pragma once

#include <nlohmann/json_fwd.hpp>

#include "agent/edits/text_writer.h"
#include "agent/tools/tool_results.h"

namespace brackwen::tools {

struct ToolRun;

// write_file: creates a text file or replaces the whole text of one, in its
// encoding (or the one asked for), and logs the change for the turn. An
// existing file that does not decode as text is never overwritten.
WorkspaceToolOutcome write_file_tool(const ToolRun& run, const nlohmann::json& arguments,
                                     const edits::TextFileWriter& writer = edits::default_text_file_writer());

}  // namespace brackwen::tools
