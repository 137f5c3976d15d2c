#include "agent/tools/tool_executor.h"

#include <array>

#include "agent/edits/turn_file_changes.h"
#include "agent/tools/apply_patch.h"
#include "agent/tools/find_files.h"
#include "agent/tools/git_tools.h"
#include "agent/tools/list_symbols.h"
#include "agent/tools/reading_tools.h"
#include "agent/tools/replace_text.h"
#include "agent/tools/run_command.h"
#include "agent/tools/search_text.h"
#include "agent/tools/tool_arguments.h"
#include "agent/tools/write_file.h"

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

// The files a command changed go to the turn's change log, as workspace
// files (a command's picture covers the workspace only).
CommandChangeRecorder command_change_recorder(const ToolRun& run) {
    if (!run.changes) return {};
    return [changes = run.changes](const CommandFileChange& change) {
        edits::record_file_change(*changes, change.path, change.before_text, change.before_encoding,
                                  change.after_text, false);
    };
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
    if (name == "run_command") return run_command_tool(run, arguments, command_change_recorder(run));
    if (name == "write_file") return write_file_tool(run, arguments);
    if (name == "replace_text") return replace_text_tool(run, arguments);
    if (name == "apply_patch") return apply_patch_tool(run, arguments);
    for (const auto tool : kObjectCheckedTools) {
        if (name != tool) continue;
        if (!arguments.is_object()) return tool_failure(std::string(kArgumentsMustBeObject));
        if (name == "find_files") return find_files(run, arguments);
        if (name == "search_text") return search_text(run, arguments);
        if (name == "list_symbols") return list_symbols(run, arguments);
        return not_available(name);
    }
    if (name == "ui_snapshot") return not_available(name);
    for (const auto& tool : run.context.plugin_agent_tools) {
        if (tool.tool_name == name) return not_available(name);
    }
    return tool_failure("Unknown workspace tool: " + std::string(name));
}

}  // namespace brackwen::tools
