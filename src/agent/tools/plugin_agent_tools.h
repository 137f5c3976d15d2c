#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "agent/tools/plugin_sources.h"
#include "agent/tools/run_command.h"
#include "agent/tools/tool_context.h"
#include "agent/tools/tool_results.h"

namespace brackwen::tools {

// Runs a call of one of the run's plugin Agent tools: checks the arguments
// against the tool's input schema (filling declared defaults), checks the
// task's program against the plugin's execute list, then runs the Keil build
// adapter or the task's command through run_command with the program as the
// declared executable. The result carries the plugin's identifiers.
WorkspaceToolOutcome run_plugin_agent_tool(const ToolRun& run, std::string_view name,
                                           const nlohmann::json& arguments);

// The effective arguments of a call: each declared property that has a
// value, checked against its schema; or the first failing rule's message.
Result<nlohmann::json> validate_plugin_tool_arguments(const protocol::PluginAgentTool& tool,
                                                      const nlohmann::json& arguments);

// Expands "${workspaceFolder}" and "${input.NAME}" in a task text; there is
// no escape.
Result<std::string> expand_plugin_task_placeholders(std::string_view text, const nlohmann::json& inputs,
                                                    std::string_view workspace_root);

// Every value of a task environment expanded, in name order; the first
// failing value's message ends it. Names are never expanded.
Result<std::map<std::string, std::string>> expand_plugin_task_environment(
    const std::map<std::string, std::string>& environment, const nlohmann::json& inputs,
    std::string_view workspace_root);

// Nothing when the trimmed value is a relative path that stays below its
// start (no root, no drive, no ".."), with "/" and "\" both separators.
Status check_safe_relative_path_argument(std::string_view name, std::string_view value);

// Sets pluginId, pluginToolId, pluginTaskId and input on an object result.
void annotate_plugin_tool_result(nlohmann::json& result, const protocol::PluginAgentTool& tool,
                                 const nlohmann::json& inputs);

// The trimmed text of a string input that is not blank.
Result<std::string> plugin_tool_string_input(const nlohmann::json& inputs, std::string_view name);

// "Unable to serialize Keil build result: {}"
std::string keil_build_result_serialize_error(std::string_view error);

// A Keil build result as the JSON object the model receives, or the reason
// it cannot be one.
Result<nlohmann::json> keil_build_result_json(const ProcessRunResult& result);

// Where a command run in the turn reports the files it changed: the turn's
// change log, when the run has one.
CommandChangeRecorder turn_change_recorder(const ToolRun& run);

}  // namespace brackwen::tools
