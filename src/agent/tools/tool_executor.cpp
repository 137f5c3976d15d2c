#include "agent/tools/tool_executor.h"

#include "agent/tools/tool_arguments.h"
#include "agent/tools/tool_registry.h"

namespace brackwen::tools {

namespace {

WorkspaceToolOutcome not_available(std::string_view name) {
    return tool_failure("Workspace tool `" + std::string(name) + "` is not available yet");
}

}  // namespace

WorkspaceToolOutcome run_workspace_tool(const ToolRun& run, std::string_view name,
                                        const nlohmann::json& arguments) {
    if (const auto* spec = find_workspace_tool(name)) {
        if (spec->object_arguments && !arguments.is_object()) {
            return tool_failure(argument_error(std::string(kArgumentsMustBeObject)));
        }
        if (spec->handler) return spec->handler(run, arguments);
        return not_available(name);
    }
    for (const auto& tool : run.context.plugin_agent_tools) {
        if (tool.tool_name == name) return not_available(name);
    }
    return tool_failure(make_error(ErrorKind::not_found, "Unknown workspace tool: " + std::string(name)));
}

}  // namespace brackwen::tools
