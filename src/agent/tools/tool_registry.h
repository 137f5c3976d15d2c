#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brackwen::tools {

// What a workspace tool may do; decides the Agent-mode gate of the dispatcher.
enum class WorkspaceToolCategory : std::uint8_t {
    read = 0,
    search = 1,
    webSearch = 2,
    write = 3,
    runCommand = 4,
};

struct WorkspaceToolSpec {
    std::string_view name;
    WorkspaceToolCategory category;
};

// The registered workspace tools, in the order in which they are declared to
// the model and listed in corrections. Names match exactly (case-sensitive).
inline constexpr std::array<WorkspaceToolSpec, 21> kWorkspaceTools{{
    {"list_workspace", WorkspaceToolCategory::read},    {"list_plugins", WorkspaceToolCategory::read},
    {"read_file", WorkspaceToolCategory::read},         {"read_line", WorkspaceToolCategory::read},
    {"read_many", WorkspaceToolCategory::read},         {"find_files", WorkspaceToolCategory::search},
    {"search_text", WorkspaceToolCategory::search},     {"list_symbols", WorkspaceToolCategory::read},
    {"go_to_definition", WorkspaceToolCategory::read},  {"find_references", WorkspaceToolCategory::search},
    {"get_diagnostics", WorkspaceToolCategory::read},   {"git_status", WorkspaceToolCategory::read},
    {"git_diff", WorkspaceToolCategory::read},          {"git_log", WorkspaceToolCategory::read},
    {"update_plan", WorkspaceToolCategory::read},       {"ui_snapshot", WorkspaceToolCategory::read},
    {"web_search", WorkspaceToolCategory::webSearch},   {"write_file", WorkspaceToolCategory::write},
    {"replace_text", WorkspaceToolCategory::write},     {"apply_patch", WorkspaceToolCategory::write},
    {"run_command", WorkspaceToolCategory::runCommand},
}};

// The registry row of a tool name, or nothing for a name outside the registry.
constexpr std::optional<WorkspaceToolSpec> find_workspace_tool(std::string_view name) {
    for (const auto& spec : kWorkspaceTools) {
        if (spec.name == name) return spec;
    }
    return std::nullopt;
}

}  // namespace brackwen::tools
