#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "agent/tools/tool_results.h"
#include "base/result.h"

namespace brackwen {
class CancellationToken;
}

namespace brackwen::tools {

struct ToolRun;

// go_to_definition and find_references: the C and C++ navigation of the
// workspace services for the symbol at a file position, or, when it has no
// answer, a whole-word text search of the workspace.
WorkspaceToolOutcome go_to_definition_tool(const ToolRun& run, const nlohmann::json& arguments);
WorkspaceToolOutcome find_references_tool(const ToolRun& run, const nlohmann::json& arguments);

// get_diagnostics: clangd's errors for a C or C++ file; a checker that
// cannot answer is reported in the result, not as a failure.
WorkspaceToolOutcome get_diagnostics_tool(const ToolRun& run, const nlohmann::json& arguments);

// The text fallback: whole-word occurrences of `symbol` ("$" belongs to
// identifiers) in the workspace files with the target's extension, in walk
// order, at most `limit`; with `definitions`, only the first occurrence on
// lines that look like definitions. Checks the token between files.
Result<nlohmann::json> text_symbol_search(const std::filesystem::path& root,
                                          const std::filesystem::path& target, std::string_view symbol,
                                          std::uint64_t limit, bool definitions,
                                          const CancellationToken* cancel = nullptr);

}  // namespace brackwen::tools
