/*
 * Lists, adds, removes and toggles the stored MCP servers. Each change passes a lambda to
 * change_mcp_servers, which edits the state between the read and the write; a lambda that returns
 * an error leaves the file untouched. The plain listing takes the same non-recursive mutex itself,
 * so it must not be called from inside such a lambda.
 */
#include "core/mcp/mcp_commands.h"

#include <algorithm>

#include "base/unicode.h"

namespace brackwen::core::mcp {

namespace {

Error not_configured(const std::string& name) {
    return make_error("MCP server `" + name + "` is not configured");
}

}  // namespace

Result<McpServerList> read_sorted_mcp_servers(const std::filesystem::path& path) {
    auto state = read_mcp_server_state(path);
    if (!state) return std::move(state).error();
    // Only the copy in memory is sorted; the file keeps its own order.
    sort_in_list_order(state->servers);
    return std::move(state->servers);
}

Result<McpServerList> list_mcp_servers() {
    std::lock_guard lock(mcp_config_mutex());
    auto path = mcp_servers_path();
    if (!path) return std::move(path).error();
    return read_sorted_mcp_servers(*path);
}

Result<McpServerList> add_custom_mcp_server(const std::string& name, const std::string& url) {
    // The name and the address are judged before the file is read, so they
    // are reported even when the file is damaged.
    const std::string trimmed(trim_white_space(name));
    if (trimmed.empty()) return make_error("MCP server name is required");
    auto parsed = validate_mcp_server_url(url);
    if (!parsed) return std::move(parsed).error();
    const std::string href = parsed->href();
    return change_mcp_servers([&](McpServerState& state) -> Status {
        // The check runs inside the locked cycle, so two adds of one name cannot both pass. Names
        // are compared byte for byte: "Docs" and "docs" are two servers.
        for (const auto& server : state.servers) {
            if (server.name == trimmed)
                return make_error("MCP server `" + trimmed + "` is already configured");
        }
        // The description stays empty, which the read accepts: it demands text only for name,
        // title, version and url.
        McpServerConfig added;
        added.name = trimmed;
        added.title = trimmed;
        added.version = "custom";
        added.url = href;
        added.transport = McpServerTransport::streamable_http;
        added.enabled = true;
        added.source = McpServerSource::manual;
        state.servers.push_back(std::move(added));
        return ok_status();
    });
}

Result<McpServerList> remove_mcp_server(const std::string& name) {
    const std::string trimmed(trim_white_space(name));
    return change_mcp_servers([&](McpServerState& state) -> Status {
        const auto removed = std::erase_if(state.servers, [&](const auto& s) { return s.name == trimmed; });
        // An unknown name is an error, and so the file is not rewritten.
        if (removed == 0) return not_configured(trimmed);
        return ok_status();
    });
}

Result<McpServerList> set_mcp_server_enabled(const std::string& name, bool enabled) {
    const std::string trimmed(trim_white_space(name));
    return change_mcp_servers([&](McpServerState& state) -> Status {
        const auto it = std::find_if(state.servers.begin(), state.servers.end(),
                                     [&](const auto& s) { return s.name == trimmed; });
        if (it == state.servers.end()) return not_configured(trimmed);
        // Written even when the value does not change.
        it->enabled = enabled;
        return ok_status();
    });
}

}  // namespace brackwen::core::mcp
