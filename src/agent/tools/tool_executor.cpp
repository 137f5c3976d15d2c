#include "agent/tools/tool_executor.h"

#include "agent/tools/plugin_agent_tools.h"
#include "agent/tools/tool_arguments.h"
#include "agent/tools/tool_registry.h"

namespace brackwen::tools {

WorkspaceToolOutcome run_workspace_tool(const ToolRun& run, std::string_view name,
                                        const nlohmann::json& arguments) {
    if (const auto* spec = find_workspace_tool(name)) {
        if (spec->object_arguments && !arguments.is_object()) {
            return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
        }
        return spec->handler(run, arguments);
    }
    // A plugin tool by its exact name; the runner answers "Unknown workspace
    // tool" for any other name. Outside Agent mode the dispatcher has already
    // refused plugin calls with the run_command text, as plugin tools are
    // commands.
    return run_plugin_agent_tool(run, name, arguments);
}

}  // namespace brackwen::tools
