#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/broker_settings.h"
#include "protocol/plugin_items.h"

namespace brackwen {
class CancellationToken;
}

namespace brackwen::edits {
struct TurnFileChanges;
}

namespace brackwen::tools {

class PathPolicy;

// How outside paths and workspace changes are approved for a whole turn.
enum class FileAccessMode : std::uint8_t {
    strictApproval = 0,
    workspaceLimited = 1,
    externalFullAccess = 2,
};

// A plugin Agent tool of the turn: its provider-native name (which the
// dispatcher and executor match) and the rest of its declaration (which the
// request builder presents to the model).
using PluginAgentToolRef = protocol::PluginAgentTool;

// What the workspace tools see of a turn. Built once per turn by turn
// preparation; read-only for the dispatcher, the executor and the tools.
struct WorkspaceToolContext {
    // Canonical absolute path of the workspace folder.
    std::filesystem::path workspace_root;
    // Approval entries of this request, in request order: keys beginning
    // "command:" or "workspace-change:", or canonical paths.
    std::vector<std::string> approved_external_entries;
    // Outside paths that the user's request names, in order.
    std::vector<std::filesystem::path> mentioned_external_paths;
    // The turn's web search broker settings, a copy of the provider's.
    core::NormalizedWebSearchBrokerConfig web_search_broker;
    // Plugin Agent tools of the turn, in order (empty outside Agent mode).
    std::vector<PluginAgentToolRef> plugin_agent_tools;
    bool agent_mode = false;
    bool english = false;
    FileAccessMode file_access_mode = FileAccessMode::workspaceLimited;
};

// Everything one tool run may read or record into. Each tool takes it; the
// executor, which runs a tool by its name, builds it.
struct ToolRun {
    const WorkspaceToolContext& context;
    const PathPolicy& policy;
    edits::TurnFileChanges* changes = nullptr;
    const CancellationToken* cancel = nullptr;
};

}  // namespace brackwen::tools
