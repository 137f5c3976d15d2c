/*
 * Searches the MCP Registry over HTTP and turns its answer into rows for the page or into a stored
 * server. Both commands use query_mcp_registry, which builds the address, holds redirects to the
 * endpoint's origin and parses the body into envelopes. A search merges these by name, marks the
 * ones already configured and sorts the rows; an add looks for an exact name and version in the
 * unmerged envelopes. The configuration mutex is taken only after the download, so a slow network
 * does not hold up other list commands.
 */
#include "core/mcp/mcp_registry.h"

#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "base/encoding/utf8.h"
#include "base/json/record_write.h"
#include "base/semver.h"
#include "base/unicode.h"

#ifndef BRACKWEN_DEFAULT_MCP_REGISTRY_URL
// The guard lets a build supply its own default; the environment variable read in
// mcp_registry_endpoint_text takes precedence over either.
#define BRACKWEN_DEFAULT_MCP_REGISTRY_URL "https://registry.modelcontextprotocol.io/v0/servers"
#endif

namespace brackwen::json {

// A search row as the page reads it, keys in declared order.
template <>
struct RecordTraits<core::mcp::McpRegistrySearchItem> {
    using R = core::mcp::McpRegistrySearchItem;
    static constexpr std::string_view expecting = "struct McpRegistrySearchItem";
    static constexpr auto fields = std::make_tuple(
        required("name", &R::name), required("title", &R::title), required("description", &R::description),
        required("version", &R::version), nullable("repositoryUrl", &R::repository_url),
        nullable("remoteUrl", &R::remote_url), nullable("transport", &R::transport),
        required("packageCount", &R::package_count), required("canAdd", &R::can_add),
        required("configured", &R::configured), required("enabled", &R::enabled));
};

}  // namespace brackwen::json

namespace brackwen::core::mcp {

namespace {

constexpr std::string_view kOfficialStatusActive = "active";
constexpr std::string_view kStreamableHttp = "streamable-http";

// An envelope without the official block counts as not latest.
bool is_latest(const McpRegistryEnvelope& envelope) {
    return envelope.meta.official && envelope.meta.official->is_latest;
}

// A missing official block or an empty status counts as active; any other status than "active"
// withdraws the entry.
bool is_withdrawn(const McpRegistryEnvelope& envelope) {
    if (!envelope.meta.official) return false;
    const std::string& status = envelope.meta.official->status;
    return !status.empty() && status != kOfficialStatusActive;
}

// Whether version `later` ranks above `kept`: semantic order with the build
// tie-break when both parse, else the texts as bytes.
bool version_greater(const std::string& later, const std::string& kept) {
    auto a = parse_semver(later);
    auto b = parse_semver(kept);
    // Semantic order puts "1.10.0" above "1.9.0", where a comparison of bytes would do the
    // opposite.
    if (a && b) return compare_semver_with_build(*a, *b) > 0;
    return later > kept;
}

// Whether a later envelope of the same name replaces the one kept so far.
bool replaces(const McpRegistryEnvelope& later, const McpRegistryEnvelope& kept) {
    const bool later_latest = is_latest(later);
    const bool kept_latest = is_latest(kept);
    // The latest flag outranks the version: a flagged "1.0.0" replaces an unflagged "2.0.0". Only
    // when both or neither carry it do versions decide, and an equal version keeps the earlier
    // envelope.
    if (later_latest != kept_latest) return later_latest;
    return version_greater(later.server.version, kept.server.version);
}

Error response_error(std::string_view text) {
    return make_error("MCP Registry response " + std::string(text));
}

}  // namespace

std::string mcp_registry_endpoint_text() {
    if (const char* value = std::getenv("BRACKWEN_MCP_REGISTRY_URL")) {
        const std::string_view text(value);
        // A value that is not valid UTF-8 is passed over for the built-in address; any other is
        // returned as it stands and judged by parse_mcp_registry_endpoint.
        if (utf8::is_valid(text)) return std::string(text);
    }
    return BRACKWEN_DEFAULT_MCP_REGISTRY_URL;
}

Result<url::Url> parse_mcp_registry_endpoint(std::string_view text) {
    auto parsed = url::parse_url(trim_white_space(text));
    if (!parsed) return make_error("MCP Registry URL is invalid: " + parsed.message());
    // Plain http still passes for a loopback host, which allows a registry on the same machine.
    if (!is_https_or_loopback_http(*parsed)) return make_error("MCP Registry URL must use HTTPS");
    return parsed;
}

url::Url mcp_registry_request_url(const url::Url& endpoint, std::string_view search) {
    std::vector<std::pair<std::string, std::string>> pairs = {{"limit", "50"}};
    const std::string_view trimmed = trim_white_space(search);
    if (!trimmed.empty()) pairs.emplace_back("search", std::string(trimmed));
    url::Url out = endpoint;
    const std::string added = url::serialize_form_urlencoded(pairs);
    // A query already in the endpoint is kept and ours follows it: "a=1" and the search "git" give
    // "a=1&limit=50&search=git". An empty query is treated like none, which avoids a leading "&".
    out.query = out.query && !out.query->empty() ? *out.query + "&" + added : added;
    return out;
}

http::RedirectPolicy mcp_registry_redirect_policy(const url::Url& endpoint) {
    http::RedirectPolicy policy;
    policy.max_redirects = kMcpRegistryMaxRedirects;
    // The endpoint is captured by value because the policy outlives this call. Each hop is
    // compared with the endpoint itself, not with the hop before it, so a chain cannot drift to
    // another origin step by step.
    policy.allow = [endpoint](const url::Url&, const url::Url& to) {
        return url::same_url_origin(endpoint, to);
    };
    return policy;
}

Result<std::vector<McpRegistryEnvelope>> query_mcp_registry(std::string_view search,
                                                            const McpRegistryTimeouts& timeouts) {
    auto endpoint = parse_mcp_registry_endpoint(mcp_registry_endpoint_text());
    if (!endpoint) return std::move(endpoint).error();

    http::FetchRequest request;
    request.url = mcp_registry_request_url(*endpoint, search).href();
    request.user_agent = std::string(kMcpRegistryUserAgent);

    http::FetchOptions options;
    options.connect_timeout = timeouts.connect;
    options.response_deadline = timeouts.response;
    options.body_timeout = timeouts.per_read;
    options.body_limit = http::BodyLimit::per_read;
    options.overall_deadline = timeouts.overall;
    options.redirects = mcp_registry_redirect_policy(*endpoint);
    options.size_cap = kMcpRegistryBodyLimit;
    options.log_label = "MCP Registry";
    // The head is judged here before the fetch's own size rule, so that an
    // origin, redirect or status fault is reported even for a huge body.
    bool head_seen = false;
    options.on_head = [&](const http::ResponseHead& head) -> Status {
        // Set before any check can fail, so that the failure text below can tell a fault before
        // the response head from a later one.
        head_seen = true;
        auto answered = url::parse_url(head.url);
        // Compares the address that actually answered, in addition to the redirect policy; one
        // that does not parse is treated as a foreign origin.
        if (!answered || !url::same_url_origin(*answered, *endpoint))
            return make_error("MCP Registry redirect must remain on the official Registry origin");
        if (head.status >= 300 && head.status <= 399) return response_error("redirect is not allowed");
        if (head.status >= 400 && head.status <= 599)
            return make_error("Unable to download MCP Registry response: " + http::status_error_text(head));
        // Judges only a declared length, and a body of exactly the limit passes. A response
        // without one is left to size_cap.
        if (head.content_length && *head.content_length > kMcpRegistryBodyLimit)
            return response_error("exceeds the size limit");
        return ok_status();
    };

    auto response = http::fetch(request, options);
    if (!response) {
        return http::describe_fetch_failure(std::move(response).error(), head_seen,
                                            {.cannot_create = "Unable to create MCP Registry client: ",
                                             .too_large = "MCP Registry response exceeds the size limit",
                                             .redirect = "MCP Registry response redirect is not allowed",
                                             .read_failed = "Unable to read MCP Registry response: ",
                                             .failed = "Unable to search the MCP Registry: "});
    }
    auto envelopes = read_mcp_registry_envelopes(response->body);
    if (!envelopes) return make_error("MCP Registry response is invalid: " + envelopes.message());
    return envelopes;
}

// Picks the first remote, in registry order, that is streamable HTTP and passes the address rule
// for stored servers, or null. A non-null result therefore has its url set, and callers
// dereference it unchecked. The pointer leads into `server.remotes` and is valid only as long as
// that list is.
const McpRegistryRemote* is_addable_mcp_remote(const McpRegistryServer& server) {
    for (const auto& remote : server.remotes) {
        if (remote.type == kStreamableHttp && remote.url && validate_mcp_server_url(*remote.url))
            return &remote;
    }
    return nullptr;
}

std::string registry_server_title(const McpRegistryServer& server) {
    // Trimming serves only the blank test; a title with text is returned with its outer blanks.
    if (server.title && !trim_white_space(*server.title).empty()) return *server.title;
    return server.name;
}

McpRegistrySearchItem build_mcp_registry_search_item(const McpRegistryEnvelope& envelope,
                                                     const std::vector<McpServerConfig>& configured) {
    const McpRegistryServer& server = envelope.server;
    McpRegistrySearchItem row;
    row.name = server.name;
    row.title = registry_server_title(server);
    row.description = server.description;
    row.version = server.version;
    if (server.repository) row.repository_url = server.repository->url;
    // Address, transport and can_add are set together, so a row that cannot be added shows no
    // remote at all.
    if (const auto* remote = is_addable_mcp_remote(server)) {
        row.remote_url = remote->url;
        row.transport = remote->type;
        row.can_add = true;
    }
    row.package_count = server.packages.size();
    for (const auto& entry : configured) {
        // Matching goes by name alone, so a server added by hand under the same name also marks
        // the row as configured. The stored list has no duplicate names, which makes the first
        // match the only one.
        if (entry.name == server.name) {
            row.configured = true;
            row.enabled = entry.enabled;
            break;
        }
    }
    return row;
}

std::vector<McpRegistryEnvelope> merge_mcp_registry_envelopes(std::vector<McpRegistryEnvelope> envelopes) {
    std::vector<McpRegistryEnvelope> kept;
    std::unordered_map<std::string, std::size_t> by_name;
    kept.reserve(envelopes.size());
    by_name.reserve(envelopes.size());
    for (auto& envelope : envelopes) {
        // The index stored for a new name is kept.size(), the slot the push_back below is about to
        // fill. For a known name try_emplace changes nothing and returns the existing slot.
        const auto [found, first] = by_name.try_emplace(envelope.server.name, kept.size());
        if (first) {
            kept.push_back(std::move(envelope));
        } else if (replaces(envelope, kept[found->second])) {
            // The winner takes over the slot, so indexes held in by_name stay right and the name
            // keeps its first position.
            kept[found->second] = std::move(envelope);
        }
    }
    // Runs after the merge, so the winning version decides for its name: with "1.0.0" active and a
    // withdrawn "2.0.0" marked latest, the name disappears instead of falling back to "1.0.0". The
    // erase shifts slots, so by_name must not be used after it.
    std::erase_if(kept, is_withdrawn);
    return kept;
}

std::vector<McpRegistrySearchItem> mcp_registry_search_rows(std::vector<McpRegistryEnvelope> envelopes,
                                                            const std::vector<McpServerConfig>& configured) {
    std::vector<McpRegistrySearchItem> rows;
    const auto merged = merge_mcp_registry_envelopes(std::move(envelopes));
    rows.reserve(merged.size());
    for (const auto& envelope : merged)
        rows.push_back(build_mcp_registry_search_item(envelope, configured));
    // Sorting waits for the finished rows because it uses the display title, which may have been
    // taken from the name.
    sort_in_list_order(rows);
    return rows;
}

std::string mcp_registry_search_json(const std::vector<McpRegistrySearchItem>& rows) {
    json::JsonWriter writer;
    writer.begin_array();
    for (const auto& row : rows)
        json::write_record(writer, row);
    writer.end_array();
    return std::move(writer).text();
}

Result<std::vector<McpRegistrySearchItem>> search_mcp_registry(std::string_view query,
                                                               const McpRegistryTimeouts& timeouts) {
    auto envelopes = query_mcp_registry(query, timeouts);
    if (!envelopes) return std::move(envelopes).error();
    // Read after the download, so the configured and enabled marks reflect the list at the time of
    // the reply.
    auto configured = list_mcp_servers();
    if (!configured) return std::move(configured).error();
    return mcp_registry_search_rows(std::move(*envelopes), *configured);
}

Result<McpServerList> add_mcp_registry_server(std::string_view name, std::string_view version,
                                              const McpRegistryTimeouts& timeouts) {
    const std::string wanted_name(trim_white_space(name));
    const std::string wanted_version(trim_white_space(version));
    if (wanted_name.empty() || wanted_version.empty())
        return make_error("MCP server name and version are required");
    auto envelopes = query_mcp_registry(wanted_name, timeouts);
    if (!envelopes) return std::move(envelopes).error();
    const McpRegistryServer* found = nullptr;
    // Searches the envelopes as received: merging keeps one version per name and could have
    // dropped the one asked for.
    for (const auto& envelope : *envelopes) {
        if (envelope.server.name == wanted_name && envelope.server.version == wanted_version) {
            // Points into `envelopes`, which must stay unchanged until the entry below has been
            // filled.
            found = &envelope.server;
            break;
        }
    }
    if (!found)
        return make_error("MCP server `" + wanted_name + "` version " + wanted_version + " was not found");
    const McpRegistryRemote* remote = is_addable_mcp_remote(*found);
    if (!remote) return make_error("This MCP server does not provide a supported remote endpoint");
    // is_addable_mcp_remote keeps no parsed URL, so the address is parsed again to obtain the href
    // that is stored.
    auto parsed = validate_mcp_server_url(*remote->url);
    if (!parsed) return std::move(parsed).error();

    McpServerConfig entry;
    entry.name = found->name;
    entry.title = registry_server_title(*found);
    entry.version = found->version;
    entry.description = found->description;
    entry.url = parsed->href();
    entry.transport = McpServerTransport::streamable_http;
    entry.enabled = true;
    entry.source = McpServerSource::official_registry;
    return change_mcp_servers([&](McpServerState& state) -> Status {
        for (auto& server : state.servers) {
            // Unlike a custom add, a name already present is no error: the whole record is
            // replaced in its place, which also enables a server that was switched off.
            if (server.name == entry.name) {
                // The entry is moved from inside the loop, so the return must follow at once;
                // another round would compare against a moved-from name.
                server = std::move(entry);
                return ok_status();
            }
        }
        state.servers.push_back(std::move(entry));
        return ok_status();
    });
}

}  // namespace brackwen::core::mcp
