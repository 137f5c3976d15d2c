#pragma once

// Tool declarations of a model request: the workspace tools, the subagent
// tool and the plugin Agent tools, written into a request body that the
// dialect's body builder has already made, together with the tool choice.

#include <string>
#include <string_view>
#include <vector>

#include "agent/protocol/json_value.h"
#include "agent/protocol/plugin_items.h"
#include "agent/provider/provider_types.h"
#include "agent/tools/tool_registry.h"

namespace brackwen::provider {

// Which tools a request offers and whether it demands a tool call.
struct NativeToolSetOptions {
    bool forced = false;
    bool allow_write = false;
    bool allow_web_search = false;
    bool allow_subagents = false;
};

// The description the model reads for one workspace tool.
std::string describe_native_tool(std::string_view name, tools::WorkspaceToolCategory category);

// One tool entry in the dialect's form: chat nests name, description and
// schema under `function`; responses has them at the top level beside
// `type`; messages uses `input_schema` and no `type`.
protocol::Json native_tool_entry(ProviderApiKind dialect, std::string_view name, std::string description,
                                 protocol::Json schema);

// Appends the workspace tools the flags allow, in registry order (after any
// server tools already in `tools`), then delegate_subagents when allowed,
// and sets the tool choice, replacing an earlier one. A forced messages
// request also loses `thinking`, `output_config` and `reasoning_effort`.
void build_native_tool_set(protocol::Json& body, ProviderApiKind dialect,
                           const NativeToolSetOptions& options);
inline void build_native_tool_set(protocol::Json& body, ProviderApiKind dialect, bool forced,
                                  bool allow_write, bool allow_web_search, bool allow_subagents) {
    build_native_tool_set(body, dialect,
                          NativeToolSetOptions{forced, allow_write, allow_web_search, allow_subagents});
}

// Appends the plugin Agent tools, in list order, when writing is allowed;
// touches nothing else.
void append_plugin_agent_tools(protocol::Json& body, ProviderApiKind dialect, bool allow_write,
                               const std::vector<protocol::PluginAgentTool>& tools);

}  // namespace brackwen::provider
