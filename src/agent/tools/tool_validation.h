#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "agent/tools/tool_results.h"

namespace brackwen::tools {

// The correction of a failed call the model can fix by itself (an unknown
// tool, arguments that do not fit, a path that cannot be resolved, a refused
// command); nothing for a success, an approval request or any other failure.
std::optional<nlohmann::json> validate_workspace_tool_call(const WorkspaceToolCallResult& record);

// The object the model receives for one record: id, name, ok, result, and
// for a failure error, externalFileRequest (null when none) and correction
// (only when the failure is correctable).
nlohmann::json workspace_tool_result_json(const WorkspaceToolCallResult& record);

// The fixed correction objects.
nlohmann::json path_resolution_correction();
nlohmann::json unknown_workspace_tool_correction();
nlohmann::json workspace_tool_schema_correction();
nlohmann::json provider_native_example_tool_call();
nlohmann::json example_tool_request();

inline constexpr std::string_view kUnknownToolInstruction =
    "Retry with one of the registered Brackwen workspace tools. Do not invent tool names. Call the exact registered provider-native tool directly with its JSON arguments. If native tools are not presented, state the concrete provider/tool capability blocker instead of writing a text tool request.";

inline constexpr std::string_view kSchemaInstruction =
    "Retry with the selected workspace tool schema. Call the selected provider-native tool directly and pass only that tool's JSON arguments; do not wrap them in a calls array. Do not write Markdown fenced, XML-tagged, bare JSON, or other text brackwen-tool requests.";

inline constexpr std::string_view kPathResolutionInstruction =
    "Retry with a workspace-relative path from the current workspace or a resolved absolute path. File/path tools do not expand environment variables such as $HOME, ${HOME}, or ~. If an environment-derived path is required, first resolve it with an approved run_command, then call the file tool with the returned absolute path. Use provider-native tool calls only; if native tools are not presented, state the concrete provider/tool capability blocker instead of writing a text tool request.";

}  // namespace brackwen::tools
