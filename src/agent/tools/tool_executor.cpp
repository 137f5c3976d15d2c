#include "agent/tools/tool_executor.h"

#include <array>

#include "agent/tools/git_tools.h"
#include "agent/tools/reading_tools.h"
#include "agent/tools/run_command.h"
#include "agent/tools/tool_arguments.h"

namespace brackwen::tools {

namespace {

// Tools whose branch checks that the arguments are an object before anything
// else; the others check their arguments themselves.
constexpr std::array<std::string_view, 9> kObjectCheckedTools = {
    "list_plugins",    "find_files",      "search_text", "list_symbols", "go_to_definition",
    "find_references", "get_diagnostics", "update_plan", "web_search"};

WorkspaceToolOutcome not_available(std::string_view name) {
    return tool_failure("Workspace tool `" + std::string(name) + "` is not available yet");
}

}  // namespace

WorkspaceToolOutcome run_workspace_tool(const ToolRun& run, std::string_view name,
                                        const nlohmann::json& arguments) {
    if (name == "list_workspace") return list_workspace(run, arguments);
    if (name == "read_file") return read_file(run, arguments);
    if (name == "read_line") return read_line(run, arguments);
    if (name == "read_many") return read_many(run, arguments);
    if (name == "git_status") return git_status_tool(run, arguments);
    if (name == "git_diff") return git_diff_tool(run, arguments);
    if (name == "git_log") return git_log_tool(run, arguments);
    // The files a command changed go to the turn's change log once the
    // editing tools bring it; until then they are detected and dropped.
    if (name == "run_command") return run_command_tool(run, arguments, {});
    for (const auto tool : kObjectCheckedTools) {
        if (name != tool) continue;
        if (!arguments.is_object()) return tool_failure(std::string(kArgumentsMustBeObject));
        return not_available(name);
    }
    if (name == "replace_text" || name == "apply_patch") {
        if (!run.context.agent_mode)
            return tool_failure(std::string(name) + " is only available in Agent mode");
        if (!arguments.is_object()) return tool_failure(std::string(kArgumentsMustBeObject));
        return not_available(name);
    }
    if (name == "ui_snapshot" || name == "write_file") return not_available(name);
    for (const auto& tool : run.context.plugin_agent_tools) {
        if (tool.tool_name == name) return not_available(name);
    }
    return tool_failure("Unknown workspace tool: " + std::string(name));
}

}  // namespace brackwen::tools
