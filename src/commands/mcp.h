#pragma once

#include <functional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "core/mcp/mcp_registry.h"

namespace brackwen::commands {

// The two registry bodies the MCP rows run on the blocking pool; tests put
// in their own to see how the rows answer a body that throws.
struct McpRegistryBodies {
    std::function<Result<std::vector<core::mcp::McpRegistrySearchItem>>(const std::string& query)> search;
    std::function<Result<core::mcp::McpServerList>(const std::string& name, const std::string& version)> add;
};

McpRegistryBodies default_mcp_registry_bodies();

// The six MCP rows with the given registry bodies.
void bind_mcp_commands_with(CommandTable& table, McpRegistryBodies bodies);

}  // namespace brackwen::commands
