#pragma once

// The plugin catalogue client: the catalogue address and its HTTPS rule, the
// bounded fetch of the catalogue document (origin, redirect, status and size
// rules), the document's validation, the search with each entry's state
// against the installed plugins, and the verified download and installation
// of one entry. Nothing is cached: every search and installation fetches its
// own copy of the catalogue.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/fetch.h"
#include "base/result.h"
#include "base/url/url.h"
#include "core/extension_registry/manifest/manifest.h"
#include "core/plugin_manager/plugin_list_json.h"

namespace brackwen::core::plugin_catalog {

using manifest::PluginCatalogRecord;

inline constexpr std::string_view kPluginCatalogUserAgent = "Brackwen/0.6.2";
inline constexpr unsigned kPluginCatalogMaxRedirects = 3;
inline constexpr std::uint64_t kPluginCatalogSizeLimit = 1024 * 1024;
inline constexpr std::uint64_t kPluginPackageSizeLimit = 64 * 1024 * 1024;

// The time limits of one catalogue or package request; tests shorten them.
struct PluginCatalogTimeouts {
    std::chrono::milliseconds connect{5000};
    // From sending the request to the end of the final response head.
    std::chrono::milliseconds response{20000};
    // Each single read of the body.
    std::chrono::milliseconds per_read{20000};
    // The whole exchange, connect to the last body byte: a server that
    // keeps each read alive with a byte at a time still meets an end.
    std::chrono::milliseconds overall{60000};
    // A package download is given `overall` plus the time its declared
    // size (the package limit when undeclared) takes at this many bytes per
    // second: 64 MiB gets about 18 minutes in all.
    std::uint64_t package_rate = 64 * 1024;
};

// ---- address ------------------------------------------------------------------

// The catalogue address text: BRACKWEN_PLUGIN_CATALOG_URL when set and valid
// UTF-8 (an empty value included), else the built-in default.
struct PluginCatalogAddress {
    std::string text;
    bool from_environment = false;
};
PluginCatalogAddress plugin_catalog_address();

// The built-in default address (a build setting).
std::string_view default_plugin_catalog_url();

// https passes; http only on a loopback host; else "{label} must use HTTPS".
Status require_https_url(const url::Url& url, std::string_view label);

// The client of one request: the shared fetch's options with the catalogue's
// limits, user agent and a redirect policy bound to `bound` (at most three in
// a row, each to its origin).
struct PluginCatalogClient {
    url::Url bound;
    http::FetchOptions options;
    std::string user_agent;
};
PluginCatalogClient create_plugin_catalog_client(const url::Url& bound, const PluginCatalogTimeouts& timeouts = {});

// ---- the document -------------------------------------------------------------

// The base address (the one that delivered the document) and the records in
// document order.
struct FetchedPluginCatalog {
    url::Url base;
    std::vector<PluginCatalogRecord> records;
};

// The resource text trimmed and resolved against the base, then the HTTPS
// rule with the label "Plugin catalog resource".
Result<url::Url> resolve_catalog_resource_url(const url::Url& base, std::string_view resource);

// The document bytes checked in full against `address`; the first failure is
// the message.
Result<FetchedPluginCatalog> validate_plugin_catalog(std::string_view bytes, const url::Url& address);

// The catalogue at the configured address; with the built-in default address
// any download or validation failure gives the built-in catalogue instead.
Result<FetchedPluginCatalog> fetch_plugin_catalog(const PluginCatalogTimeouts& timeouts = {});

// The catalogue text compiled into the program, with the digests of the
// packages the build made of the bundled plugins.
std::string_view builtin_plugin_catalog_text();

// ---- search -------------------------------------------------------------------

enum class PluginCatalogState { not_installed, installed, update_available, newer_installed, incompatible };
std::string_view plugin_catalog_state_text(PluginCatalogState state);

struct PluginCatalogItem {
    std::string id;
    std::string name;
    std::string version;
    std::string publisher;
    std::string description;
    std::optional<std::string> icon_url;
    std::string engines_brackwen;
    std::vector<std::string> categories;
    bool featured = false;
    PluginCatalogState state = PluginCatalogState::not_installed;
    std::optional<std::string> installed_version;
    std::optional<std::string> compatibility_error;
};

PluginCatalogItem build_catalog_plugin_view(const url::Url& base, const PluginCatalogRecord& record,
                                            const plugins::PluginListItem* installed);

// `lowered_query` is trimmed and lower-cased already; empty matches all.
bool plugin_catalog_record_matches_query(std::string_view lowered_query, const PluginCatalogRecord& record);

Result<std::vector<PluginCatalogItem>> search_plugin_catalog(std::string_view query,
                                                             const PluginCatalogTimeouts& timeouts = {});

// The items as a compact JSON array, the twelve keys of each always written.
std::string plugin_catalog_items_json(const std::vector<PluginCatalogItem>& items);

// ---- installation -------------------------------------------------------------

// Streams the package at `package_url` into the open file `fd`, hashing each
// piece, and compares the digest with `expected_sha256` ignoring ASCII case.
Status download_catalog_package(const url::Url& base, const url::Url& package_url, int fd,
                                std::string_view expected_sha256, const PluginCatalogTimeouts& timeouts = {});

// Fetches the catalogue, checks the entry, downloads and verifies its package
// into a temporary file and installs it with the entry's id and version; the
// file is deleted on every path.
Result<std::vector<plugins::PluginListItem>> install_catalog_plugin(std::string_view plugin_id,
                                                                    const PluginCatalogTimeouts& timeouts = {});

}  // namespace brackwen::core::plugin_catalog
