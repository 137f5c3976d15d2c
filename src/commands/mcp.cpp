/*
 * Binds the rows that list and change MCP servers and those that use the registry. Rows that
 * change the list answer with the resulting server list through a shared builder, whether the
 * server was typed in or came from the registry. The two registry bodies are passed in as
 * functions, and the default set calls the real registry code.
 */
#include "commands/mcp.h"

#include "commands/bindings.h"
#include "core/mcp/mcp_commands.h"

namespace brackwen::commands {

namespace {

namespace mcp = core::mcp;

// The result is taken by value so that its error can be moved out; the list is read only once the
// check has passed.
Result<JsonText> server_list_reply(Result<mcp::McpServerList> list) {
    if (!list) return std::move(list).error();
    return JsonText{mcp::mcp_server_list_json(*list)};
}

}  // namespace

// The order of the two lambdas matters: they fill `search` and then `add` by position.
McpRegistryBodies default_mcp_registry_bodies() {
    return {
        [](const std::string& query) { return mcp::search_mcp_registry(query); },
        [](const std::string& name, const std::string& version) {
            return mcp::add_mcp_registry_server(name, version);
        },
    };
}

// The MCP server list rows run inside the dispatcher's call; the registry
// rows run on the blocking pool, where a body that throws answers with the
// row's prefix and the exception's text.
void bind_mcp_commands_with(CommandTable& table, McpRegistryBodies bodies) {
    bind<>(table, {"list_mcp_servers"}, {}, [] { return server_list_reply(mcp::list_mcp_servers()); });
    bind<arg::Text, arg::Text>(table, {"add_custom_mcp_server"}, {"name", "url"},
                               [](std::string name, std::string url) {
                                   return server_list_reply(mcp::add_custom_mcp_server(name, url));
                               });
    bind<arg::Text>(table, {"remove_mcp_server"}, {"name"},
                    [](std::string name) { return server_list_reply(mcp::remove_mcp_server(name)); });
    bind<arg::Text, arg::Flag>(table, {"set_mcp_server_enabled"}, {"name", "enabled"},
                               [](std::string name, bool enabled) {
                                   return server_list_reply(mcp::set_mcp_server_enabled(name, enabled));
                               });
    // The row's lambda takes over the function, so it outlives `bodies`. An empty function would
    // throw when called, and the reply would then start with "MCP Registry task failed: ".
    bind<arg::Text>(table, {"search_mcp_registry", Mode::async, "MCP Registry task failed: "}, {"query"},
                    [search = std::move(bodies.search)](std::string query) -> Result<JsonText> {
                        auto rows = search(query);
                        if (!rows) return std::move(rows).error();
                        return JsonText{mcp::mcp_registry_search_json(*rows)};
                    });
    // Moves a different member of `bodies` than the row above, so neither move disturbs the other.
    bind<arg::Text, arg::Text>(
        table, {"add_mcp_registry_server", Mode::async, "MCP server configuration task failed: "},
        {"name", "version"}, [add = std::move(bodies.add)](std::string name, std::string version) {
            return server_list_reply(add(name, version));
        });
}

void bind_mcp_commands(CommandTable& table) {
    bind_mcp_commands_with(table, default_mcp_registry_bodies());
}

}  // namespace brackwen::commands
