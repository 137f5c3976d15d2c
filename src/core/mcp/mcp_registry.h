#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/fetch.h"
#include "base/result.h"
#include "base/url/url.h"
#include "core/mcp/mcp_commands.h"
#include "core/mcp/mcp_registry_records.h"

// The MCP registry client (one bounded GET of the list endpoint per search or
// add), the merge of an answer into one row per server, and the add of a
// registry server to the configuration file.
namespace brackwen::core::mcp {

inline constexpr std::string_view kMcpRegistryUserAgent = "Brackwen/0.6.2";
inline constexpr std::uint64_t kMcpRegistryBodyLimit = 2 * 1024 * 1024;
inline constexpr unsigned kMcpRegistryMaxRedirects = 3;

// The time limits of one registry request; tests shorten them.
struct McpRegistryTimeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds response{20000};
    std::chrono::milliseconds per_read{20000};
    // The whole exchange, connect to the last body byte: a server that
    // keeps each read alive with a byte at a time still meets an end.
    std::chrono::milliseconds overall{60000};
};

// The endpoint text: BRACKWEN_MCP_REGISTRY_URL when set and valid UTF-8
// (an empty value included), else the built-in default.
std::string mcp_registry_endpoint_text();

// The endpoint parsed and checked: "MCP Registry URL is invalid: …" or
// "MCP Registry URL must use HTTPS".
Result<url::Url> parse_mcp_registry_endpoint(std::string_view text);

// The endpoint with limit=50 and, for a non-blank search, search=<trimmed>
// appended after any query it already has.
url::Url mcp_registry_request_url(const url::Url& endpoint, std::string_view search);

// At most three redirects in a row, each only to the endpoint's origin.
http::RedirectPolicy mcp_registry_redirect_policy(const url::Url& endpoint);

// The envelopes of the registry's first answer for `search`, in its order.
Result<std::vector<McpRegistryEnvelope>> query_mcp_registry(std::string_view search,
                                                            const McpRegistryTimeouts& timeouts = {});

// The first "streamable-http" remote whose URL passes the address rule.
const McpRegistryRemote* is_addable_mcp_remote(const McpRegistryServer& server);
// The title when it holds more than white space, else the name.
std::string registry_server_title(const McpRegistryServer& server);

struct McpRegistrySearchItem {
    std::string name;
    std::string title;
    std::string description;
    std::string version;
    std::optional<std::string> repository_url;
    std::optional<std::string> remote_url;
    std::optional<std::string> transport;
    std::uint64_t package_count = 0;
    bool can_add = false;
    bool configured = false;
    bool enabled = false;
};

McpRegistrySearchItem build_mcp_registry_search_item(const McpRegistryEnvelope& envelope,
                                                     const std::vector<McpServerConfig>& configured);

// One envelope per name: latest beats not latest, else the greater version
// (semantic order with the build tie-break when both parse, else bytes);
// equal keeps the earlier. Withdrawn survivors are then dropped. The result
// keeps the order in which each name first appeared.
std::vector<McpRegistryEnvelope> merge_mcp_registry_envelopes(std::vector<McpRegistryEnvelope> envelopes);

// The search rows, sorted in list order, for the registry answer and the
// configured servers.
std::vector<McpRegistrySearchItem> mcp_registry_search_rows(std::vector<McpRegistryEnvelope> envelopes,
                                                            const std::vector<McpServerConfig>& configured);

// The rows as a compact JSON array, every key written (absent as null).
std::string mcp_registry_search_json(const std::vector<McpRegistrySearchItem>& rows);

Result<std::vector<McpRegistrySearchItem>> search_mcp_registry(std::string_view query,
                                                               const McpRegistryTimeouts& timeouts = {});
Result<McpServerList> add_mcp_registry_server(std::string_view name, std::string_view version,
                                              const McpRegistryTimeouts& timeouts = {});

}  // namespace brackwen::core::mcp
