#pragma once

// Tool declarations of a model request: the workspace tools, the subagent
// tool and the plugin Agent tools, written into a request body that the
// dialect's body builder has already made, together with the tool choice.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/provider/provider_types.h"
#include "agent/tools/tool_registry.h"
#include "protocol/json_value.h"
#include "protocol/plugin_items.h"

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

// One tool entry together with what every request body needs of it: its
// compact JSON text, its token estimate and whether all its strings are
// valid UTF-8. A request then writes the text in place of the value instead
// of copying the entry into the body and walking it again.
struct WrittenToolEntry {
    protocol::Json value;
    std::string text;
    std::uint64_t tokens = 0;
    bool valid_utf8 = true;
};
WrittenToolEntry written_tool_entry(protocol::Json value);

// What build_native_tool_set does to the body except appending the entries:
// sets the tool choice (and clears what a forced messages request may not
// carry) and returns the entries it would have appended, in order. The
// entries are the process's own and stay valid.
const std::vector<WrittenToolEntry>& declare_native_tool_set(protocol::Json& body, ProviderApiKind dialect,
                                                             const NativeToolSetOptions& options);

// The entries append_plugin_agent_tools would append, in the same order.
// The list of the last call is kept and handed out again for the same tools.
std::shared_ptr<const std::vector<WrittenToolEntry>> plugin_agent_tool_entries(
    ProviderApiKind dialect, bool allow_write, std::span<const protocol::PluginAgentTool> tools);

}  // namespace brackwen::provider
