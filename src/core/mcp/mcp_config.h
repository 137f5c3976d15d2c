#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/unicode.h"
#include "base/url/url.h"

// The list of remote MCP servers the user keeps in config/mcp_servers.json:
// its records, the strict read with its content rules, the rule every stored
// address passes, and the atomic write. Configuration only: nothing here
// connects to a server.
namespace brackwen::core::mcp {

enum class McpServerTransport : std::uint8_t { streamable_http };
enum class McpServerSource : std::uint8_t { official_registry, manual };

std::string_view transport_name(McpServerTransport transport);
std::string_view source_name(McpServerSource source);

struct McpServerConfig {
    std::string name;
    std::string title;
    std::string version;
    std::string description;
    std::string url;
    McpServerTransport transport = McpServerTransport::streamable_http;
    bool enabled = true;
    McpServerSource source = McpServerSource::manual;

    bool operator==(const McpServerConfig&) const = default;
};

struct McpServerState {
    std::uint32_t schema_version = 1;
    std::vector<McpServerConfig> servers;
};

// config/mcp_servers.json in the user directory, or the user directory's
// own failure text.
Result<std::filesystem::path> mcp_servers_path();

// The validated state. A path that names no regular file reads as the empty
// state without touching the disk (a FIFO never blocks the caller).
Result<McpServerState> read_mcp_server_state(const std::filesystem::path& path);

// Replaces the file whole (mode 0600, pretty-printed, final line feed); a
// failure leaves the old file and no temporary file behind.
Status write_mcp_server_state(const std::filesystem::path& path, const McpServerState& state);

// The pretty text the file holds for `state`.
std::string mcp_server_state_text(const McpServerState& state);

// The address rule: trimmed, parsed, https (http only on a loopback host),
// no user info, no credential query names. The parsed URL's href is what
// gets stored.
Result<url::Url> validate_mcp_server_url(std::string_view text);

// https, or http on a loopback host ("localhost", "127.0.0.1", "[::1]").
bool is_https_or_loopback_http(const url::Url& url);

// Whether a query name, form-decoded, ASCII-lower-cased and with "-" read as
// "_", is one of the credential names.
bool has_credential_query_parameter(const url::Url& url);

// Sorts records with a `title` and a `name` in list order: the fully
// lower-cased title compared by bytes, then the name by bytes.
template <class T>
void sort_in_list_order(std::vector<T>& items) {
    std::vector<std::pair<std::string, T>> keyed;
    keyed.reserve(items.size());
    for (auto& item : items) {
        std::string key = full_lower_case(item.title);
        keyed.emplace_back(std::move(key), std::move(item));
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first, a.second.name) < std::tie(b.first, b.second.name);
    });
    items.clear();
    for (auto& entry : keyed)
        items.push_back(std::move(entry.second));
}

// The list reply: a compact JSON array of the servers in declared key order.
std::string mcp_server_list_json(const std::vector<McpServerConfig>& servers);

// Serialises every read-change-write cycle of the file in this process, so
// that a registry add on the blocking pool and a toggle on the event loop
// never lose each other's change.
std::mutex& mcp_config_mutex();

}  // namespace brackwen::core::mcp
