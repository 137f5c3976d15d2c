#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/prompt_defaults/embedded_prompts.h"
#include "agent/tools/tool_context.h"
#include "base/result.h"
#include "core/broker_settings.h"
#include "protocol/context_payload.h"

namespace brackwen::context {

// Everything the workspace tools of a turn need besides the workspace path:
// the canonical root, the outside paths the user approved or named, the web
// search broker settings and, in Agent mode, the plugin tools. Nothing when
// the request has no usable workspace folder, which makes the turn a plain
// completion. Never fails; a plugin failure is only logged.
std::optional<tools::WorkspaceToolContext> build_workspace_tool_context(
    std::string_view message, const protocol::AiContextPayload& context, protocol::AgentMode mode,
    tools::FileAccessMode file_access_mode, const core::NormalizedWebSearchBrokerConfig& web_search_broker,
    bool english);

// The absolute paths a message names: quoted spans, then unquoted paths
// ("/..." after a blank, a bracket or a quote; drive and network forms are
// recognised but never resolve here), in that order, trimmed and stripped of
// closing punctuation. Not yet checked against the disk.
std::vector<std::string> scan_mentioned_path_candidates(std::string_view message);

// The Agent tools of the enabled plugins, or the reason they cannot be
// listed. Empty until plugins can contribute tools.
Result<std::vector<tools::PluginAgentToolRef>> collect_plugin_agent_tools();

// Where collect_plugin_agent_tools gets its list; tests replace it. Returns
// the source it replaces (an empty function means the built-in empty list).
using PluginAgentToolSource = std::function<Result<std::vector<tools::PluginAgentToolRef>>()>;
PluginAgentToolSource set_plugin_agent_tool_source(PluginAgentToolSource source);

// The file access mode a provider configuration's `fileAccessMode` selects:
// "strictApproval" and "externalFullAccess" exactly, anything else (or none)
// the workspace-limited mode.
tools::FileAccessMode file_access_mode_from_setting(const std::optional<std::string>& value);

}  // namespace brackwen::context
