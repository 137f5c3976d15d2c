#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent/tools/tool_results.h"

namespace brackwen::tools {

struct ToolArguments;
struct ToolRun;

// What a workspace tool may do; decides the Agent-mode gate of the dispatcher.
enum class WorkspaceToolCategory : std::uint8_t {
    read = 0,
    search = 1,
    webSearch = 2,
    write = 3,
    runCommand = 4,
};

using WorkspaceToolHandler = WorkspaceToolOutcome (*)(const ToolRun&, const nlohmann::json&);
using WorkspaceToolLabel = std::optional<std::string> (*)(const nlohmann::json&);
using WorkspaceToolArguments = ToolArguments (*)();

// One registered tool: everything the dispatcher, the executor and the
// request builder need to know of it.
struct WorkspaceToolSpec {
    std::string_view name;
    WorkspaceToolCategory category;
    // Runs the tool; every tool of the table has one.
    WorkspaceToolHandler handler = nullptr;
    // The short label of a call shown in its start event; none without one.
    WorkspaceToolLabel label = nullptr;
    // Whether the executor refuses arguments that are not an object before
    // the handler runs (the other tools check their arguments themselves).
    bool object_arguments = false;
    // The arguments of the schema declared to the model.
    WorkspaceToolArguments arguments = nullptr;
    // Whether the tool takes a workspace path, so that a path it cannot
    // resolve is corrected with the path-resolution instruction.
    bool path_argument = false;
    // Whether the tool only looks (reads, searches, asks Git or the web):
    // the loop's stagnation guard counts rounds made only of such calls.
    bool inspection = false;
};

// The registered workspace tools, in the order in which they are declared to
// the model and listed in corrections. Names match exactly (case-sensitive).
extern const std::array<WorkspaceToolSpec, 21> kWorkspaceTools;

// The registry row of a tool name, or nothing for a name outside the registry.
const WorkspaceToolSpec* find_workspace_tool(std::string_view name);

// Whether a tool of the category may run in the turn's mode: writing tools
// and commands (plugin Agent tools count as commands) need Agent mode.
constexpr bool category_allowed(WorkspaceToolCategory category, bool agent_mode) {
    return agent_mode ||
           (category != WorkspaceToolCategory::write && category != WorkspaceToolCategory::runCommand);
}

}  // namespace brackwen::tools
