/*
 * Fetches the plugin catalogue, checks it as a whole, and turns its records into the list a user
 * searches, each with a state relative to the installed plugins. The address comes from the
 * environment or a built-in default. Downloaded bytes and the built-in text both pass through
 * `validate_plugin_catalog`, so later steps can rely on unique ids, parsable versions and resource
 * addresses on the catalogue's own origin. A search then filters the records, joins them with the
 * installed list by id, sorts them and can be written out as JSON. Failures travel back as error
 * results, except that a failing default address gives way to the built-in catalogue.
 */
#include "core/plugin_catalog/plugin_catalog.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/encoding/utf8.h"
#include "base/json/json_writer.h"
#include "base/semver.h"
#include "base/unicode.h"
#include "core/plugin_manager/plugin_manager.h"
#include "plugin_catalog/builtin_catalog.h"

#ifndef BRACKWEN_DEFAULT_PLUGIN_CATALOG_URL
// Defined only when the build has not supplied its own value, so a build can point the default
// elsewhere.
#define BRACKWEN_DEFAULT_PLUGIN_CATALOG_URL "https://plugins.brackwen.invalid/plugins/catalog.json"
#endif

namespace brackwen::core::plugin_catalog {

namespace {

constexpr std::string_view kCatalogLabel = "Plugin catalog";

Error official_origin_error(std::string_view label) {
    return make_error(std::string(label) + " must use the official catalog origin");
}

Error catalog_too_large() {
    return make_error("Downloaded plugin catalog exceeds the size limit");
}

// Accepts both letter cases, which fits the download step: it lower-cases the published digest
// before comparing.
bool is_hex_digest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// The first required text of a record that is blank after trimming, by key
// in declared order.
std::optional<std::string_view> first_blank_required(const PluginCatalogRecord& record) {
    // The order here decides which key is reported when several texts are blank. The values are
    // held by pointer, so nothing is copied, and the returned key views a literal that outlives
    // this array.
    const std::pair<std::string_view, const std::string*> required[] = {
        {"id", &record.id},
        {"name", &record.name},
        {"version", &record.version},
        {"publisher", &record.publisher},
        {"downloadUrl", &record.download_url},
        {"sha256", &record.sha256},
        {"enginesBrackwen", &record.engines_brackwen},
    };
    for (const auto& [key, value] : required) {
        if (trim_white_space(*value).empty()) return key;
    }
    return std::nullopt;
}

// A resource resolved and held to the origin of the validated address.
Status check_resource_origin(const url::Url& address, std::string_view resource, std::string_view label) {
    // Resolving comes before the origin test because a resource may be relative. With a catalogue
    // at `/plugins/catalog.json`, `a.bwex` becomes `/plugins/a.bwex` on the same origin and
    // passes, while an absolute address on another host resolves well but is refused.
    auto resolved = resolve_catalog_resource_url(address, resource);
    if (!resolved) return std::move(resolved).error();
    if (!url::same_url_origin(*resolved, address)) return official_origin_error(label);
    return ok_status();
}

// The download and validation of the document at `address`; `client_failed`
// is set when the request could not even be built, which never falls back.
Result<FetchedPluginCatalog> download_catalog(const url::Url& address, const PluginCatalogTimeouts& timeouts,
                                              bool& client_failed) {
    // Binding the client to `address` makes its redirect rule compare every hop with the origin
    // asked for.
    PluginCatalogClient client = create_plugin_catalog_client(address, timeouts);
    http::FetchRequest request;
    request.url = address.href();
    request.user_agent = client.user_agent;
    http::FetchOptions& options = client.options;
    options.size_cap = kPluginCatalogSizeLimit;
    // The head is judged before the fetch's own size rule, so that an
    // origin, redirect or status fault wins over a huge declared length.
    bool head_seen = false;
    options.on_head = [&](const http::ResponseHead& head) -> Status {
        // Set before any test can fail, so that `describe_fetch_failure` is told a head arrived
        // even when this callback rejects it.
        head_seen = true;
        auto answered = url::parse_url(head.url);
        if (!answered || !url::same_url_origin(*answered, address)) return official_origin_error(kCatalogLabel);
        if (head.status >= 300 && head.status <= 399) return make_error("plugin catalog redirect is not allowed");
        if (head.status >= 400 && head.status <= 599)
            return make_error("Unable to download plugin catalog: " + http::status_error_text(head));
        // A head without a declared length passes here; `size_cap` is then the limit that remains
        // for the body.
        if (head.content_length && *head.content_length > kPluginCatalogSizeLimit) return catalog_too_large();
        return ok_status();
    };

    auto response = http::fetch(request, options);
    if (!response) {
        // Must be read before the next statement moves the error away. The flag lets
        // `fetch_plugin_catalog` tell this failure from those that permit the built-in catalogue.
        if (http::fetch_failure(response.error()) == http::FetchFailure::cannot_create) client_failed = true;
        return http::describe_fetch_failure(std::move(response).error(), head_seen,
                                            {.cannot_create = "Unable to create plugin catalog client: ",
                                             .too_large = "Downloaded plugin catalog exceeds the size limit",
                                             .redirect = "plugin catalog redirect is not allowed",
                                             .read_failed = "Unable to read plugin catalog: ",
                                             .failed = "Unable to download plugin catalog: "});
    }
    // Validation uses the address that answered, not the one requested, because relative resources
    // belong to the final location. After a redirect from `/plugins/catalog.json` to
    // `/v2/catalog.json`, the record text `a.bwex` means `/v2/a.bwex`.
    auto answered = url::parse_url(response->url);
    if (!answered) return official_origin_error(kCatalogLabel);
    return validate_plugin_catalog(response->body, *answered);
}

// Version order of the catalogue against the installed plugin, with the
// build metadata as the last tie-break; unparsable versions count as equal.
PluginCatalogState installed_state(std::string_view catalogue, std::string_view installed) {
    // An offered 1.3.0 against a present 1.2.9 gives `update_available`; swapped, they give
    // `newer_installed`.
    auto offered = parse_semver(catalogue);
    auto present = parse_semver(installed);
    if (!offered || !present) return PluginCatalogState::installed;
    const auto order = compare_semver_with_build(*offered, *present);
    if (order > 0) return PluginCatalogState::update_available;
    if (order < 0) return PluginCatalogState::newer_installed;
    return PluginCatalogState::installed;
}

}  // namespace

// The flag beside the text matters as much as the text: an address from the environment rules out
// the built-in catalogue later. A value that is not valid UTF-8 is passed over and the default is
// used with the flag false. Trimming is left to `fetch_plugin_catalog`.
PluginCatalogAddress plugin_catalog_address() {
    if (const char* value = std::getenv("BRACKWEN_PLUGIN_CATALOG_URL")) {
        const std::string_view text(value);
        if (utf8::is_valid(text)) return {std::string(text), true};
    }
    return {std::string(default_plugin_catalog_url()), false};
}

std::string_view default_plugin_catalog_url() {
    return BRACKWEN_DEFAULT_PLUGIN_CATALOG_URL;
}

// Plain `http` is accepted only for a loopback host, which allows a catalogue served from the same
// machine. `label` opens the error text, so callers pass a phrase that reads as its subject.
Status require_https_url(const url::Url& url, std::string_view label) {
    if (url.scheme == "https" || (url.scheme == "http" && url::is_loopback_host(url))) return ok_status();
    return make_error(std::string(label) + " must use HTTPS");
}

PluginCatalogClient create_plugin_catalog_client(const url::Url& bound, const PluginCatalogTimeouts& timeouts) {
    PluginCatalogClient client;
    client.bound = bound;
    client.user_agent = std::string(kPluginCatalogUserAgent);
    http::FetchOptions& options = client.options;
    options.connect_timeout = timeouts.connect;
    options.response_deadline = timeouts.response;
    options.body_timeout = timeouts.per_read;
    options.body_limit = http::BodyLimit::per_read;
    options.overall_deadline = timeouts.overall;
    options.redirects.max_redirects = kPluginCatalogMaxRedirects;
    // `bound` is captured by value because the rule lives on in the returned client, past the
    // caller's reference. The hop being left is ignored and each target is compared with the bound
    // origin, so a chain of redirects cannot drift away step by step.
    options.redirects.allow = [bound](const url::Url&, const url::Url& to) { return url::same_url_origin(bound, to); };
    options.log_label = "Plugin catalog";
    return client;
}

// An absolute resource replaces `base` entirely, and only its scheme is checked here. Callers that
// need the same origin must compare it themselves, as `check_resource_origin` and
// `install_catalog_plugin` do.
Result<url::Url> resolve_catalog_resource_url(const url::Url& base, std::string_view resource) {
    auto resolved = url::parse_url(trim_white_space(resource), &base);
    if (!resolved) return make_error("Plugin catalog resource URL is invalid: " + resolved.message());
    BRACKWEN_TRY_STATUS(require_https_url(*resolved, "Plugin catalog resource"));
    return resolved;
}

// One bad record rejects the entire catalogue, and the first fault found is the one reported.
// `address` is both the base for relative resources and the origin they must share, and it is
// returned with the records so that later resolution gives the same results.
Result<FetchedPluginCatalog> validate_plugin_catalog(std::string_view bytes, const url::Url& address) {
    auto document = manifest::read_plugin_catalog_document(bytes);
    if (!document) return make_error("Plugin catalog is invalid: " + document.message());
    if (document->schema_version != 1)
        return make_error("Plugin catalog schemaVersion must be 1, found " + std::to_string(document->schema_version));
    if (trim_white_space(document->generated_at).empty()) return make_error("Plugin catalog generatedAt is required");
    std::unordered_set<std::string> seen;
    for (const auto& record : document->plugins) {
        // Runs first in the loop, so the messages below can name the record by an id that is known
        // not to be blank.
        if (auto blank = first_blank_required(record))
            return make_error("Plugin catalog " + std::string(*blank) + " is required");
        if (auto version = parse_semver(record.version); !version)
            return make_error("Plugin `" + record.id + "` has invalid version: " + version.message());
        if (!is_hex_digest(record.sha256)) return make_error("Plugin `" + record.id + "` has invalid sha256");
        BRACKWEN_TRY_STATUS(check_resource_origin(address, record.download_url, "Plugin package"));
        if (record.icon_url) BRACKWEN_TRY_STATUS(check_resource_origin(address, *record.icon_url, "Plugin icon"));
        // Ids are compared exactly, so two that differ only in letter case are distinct.
        // Uniqueness lets the installer stop at its first match.
        if (!seen.insert(record.id).second)
            return make_error("Plugin catalog contains duplicate id `" + record.id + "`");
    }
    // The records are moved out of the local document; `seen` holds its own copies of the ids.
    return FetchedPluginCatalog{address, std::move(document->plugins)};
}

Result<FetchedPluginCatalog> fetch_plugin_catalog(const PluginCatalogTimeouts& timeouts) {
    const PluginCatalogAddress address = plugin_catalog_address();
    auto parsed = url::parse_url(trim_white_space(address.text));
    if (!parsed) return make_error("Plugin catalog URL is invalid: " + parsed.message());
    BRACKWEN_TRY_STATUS(require_https_url(*parsed, kCatalogLabel));
    bool client_failed = false;
    auto fetched = download_catalog(*parsed, timeouts, client_failed);
    // The built-in catalogue is reached only when the default address failed after its client
    // could be created. A default document that downloads but fails validation counts too, since
    // `download_catalog` returns both failures alike. With an address from the environment the
    // error is returned, so a wrong setting stays visible.
    if (fetched || address.from_environment || client_failed) return fetched;
    // The default service could not be used: the built-in catalogue stands
    // in, silently, validated against the default address.
    return validate_plugin_catalog(builtin_plugin_catalog_text(), *parsed);
}

std::string_view builtin_plugin_catalog_text() {
    return kBuiltinPluginCatalogText;
}

std::string_view plugin_catalog_state_text(PluginCatalogState state) {
    switch (state) {
        case PluginCatalogState::not_installed: return "notInstalled";
        case PluginCatalogState::installed: return "installed";
        case PluginCatalogState::update_available: return "updateAvailable";
        case PluginCatalogState::newer_installed: return "newerInstalled";
        case PluginCatalogState::incompatible: return "incompatible";
    }
    // Reached only by a value outside the enumerators above.
    return "notInstalled";
}

// `installed` may be null, meaning no installed plugin has this id. Incompatibility outranks every
// other state, and a bundled plugin is never compared by version.
PluginCatalogItem build_catalog_plugin_view(const url::Url& base, const PluginCatalogRecord& record,
                                            const plugins::PluginListItem* installed) {
    PluginCatalogItem item;
    item.id = record.id;
    item.name = record.name;
    item.version = record.version;
    item.publisher = record.publisher;
    item.description = record.description;
    item.engines_brackwen = record.engines_brackwen;
    item.categories = record.categories;
    item.featured = record.featured;
    // A failed check does not drop the record: its message is kept for display and its presence
    // drives the state chosen below.
    if (auto compatible = check_plugin_engine_compatibility(record.engines_brackwen); !compatible)
        item.compatibility_error = compatible.message();
    if (!installed) {
        item.state = item.compatibility_error ? PluginCatalogState::incompatible : PluginCatalogState::not_installed;
    } else {
        // Recorded before the state is chosen, so an incompatible entry still shows which version
        // is present.
        item.installed_version = installed->version;
        if (item.compatibility_error) {
            item.state = PluginCatalogState::incompatible;
        } else if (installed->source == "bundled") {
            // A bundled 1.0.0 stays `installed` even when the catalogue offers 2.0.0.
            item.state = PluginCatalogState::installed;
        } else {
            item.state = installed_state(record.version, installed->version);
        }
    }
    if (record.icon_url) {
        // An icon that does not resolve leaves the field unset instead of failing the item.
        if (auto icon = resolve_catalog_resource_url(base, *record.icon_url)) item.icon_url = icon->href();
    }
    return item;
}

// The caller must lower-case the query beforehand; only the record's side is lowered here. The
// match is a plain substring, so `mark` finds a plugin named `Markdown Tools`, and an empty query
// matches everything.
bool plugin_catalog_record_matches_query(std::string_view lowered_query, const PluginCatalogRecord& record) {
    if (lowered_query.empty()) return true;
    const auto holds = [&](std::string_view field) {
        return full_lower_case(field).find(lowered_query) != std::string::npos;
    };
    if (holds(record.name) || holds(record.id) || holds(record.publisher) || holds(record.description)) return true;
    return std::any_of(record.categories.begin(), record.categories.end(), holds);
}

Result<std::vector<PluginCatalogItem>> search_plugin_catalog(std::string_view query,
                                                             const PluginCatalogTimeouts& timeouts) {
    auto catalogue = fetch_plugin_catalog(timeouts);
    if (!catalogue) return std::move(catalogue).error();
    auto listed = plugins::list_plugins();
    if (!listed) return std::move(listed).error();
    // The pointers refer to elements of `listed`, which must stay unchanged while this map is in
    // use.
    std::unordered_map<std::string, const plugins::PluginListItem*> by_id;
    for (const auto& item : *listed)
        by_id[item.id] = &item;  // the last entry of an id wins
    const std::string lowered = full_lower_case(trim_white_space(query));

    std::vector<PluginCatalogItem> items;
    std::vector<std::string> sort_names;
    for (const auto& record : catalogue->records) {
        if (!plugin_catalog_record_matches_query(lowered, record)) continue;
        const auto found = by_id.find(record.id);
        items.push_back(
            build_catalog_plugin_view(catalogue->base, record, found == by_id.end() ? nullptr : found->second));
    }
    // Featured first, then the lower-cased name byte for byte, then the id.
    std::vector<std::size_t> order(items.size());
    // Positions are sorted instead of items, so that one index reaches both an item and its
    // lowered name, which is computed once rather than at every comparison.
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    sort_names.reserve(items.size());
    for (const auto& item : items)
        sort_names.push_back(full_lower_case(item.name));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // When the flags differ, returning the flag of `a` puts `a` first exactly when it is the
        // featured one.
        if (items[a].featured != items[b].featured) return items[a].featured;
        if (sort_names[a] != sort_names[b]) return sort_names[a] < sort_names[b];
        return items[a].id < items[b].id;
    });
    std::vector<PluginCatalogItem> sorted;
    sorted.reserve(items.size());
    // Items are moved only after sorting, since the comparison reads them. Each index occurs once
    // in `order`, so no item is moved twice.
    for (const std::size_t i : order)
        sorted.push_back(std::move(items[i]));
    return sorted;
}

// Keeps the order of `items`, so the sorting done by the search reaches the reader. The three
// optional texts go through `text_or_null`, and every array or object begun must be ended before
// the text is taken.
std::string plugin_catalog_items_json(const std::vector<PluginCatalogItem>& items) {
    json::JsonWriter writer;
    writer.begin_array();
    for (const auto& item : items) {
        writer.begin_object()
            .field("id", item.id)
            .field("name", item.name)
            .field("version", item.version)
            .field("publisher", item.publisher)
            .field("description", item.description);
        writer.text_or_null("iconUrl", item.icon_url);
        writer.field("enginesBrackwen", item.engines_brackwen).key("categories").begin_array();
        for (const auto& category : item.categories)
            writer.string(category);
        writer.end_array().field("featured", item.featured).field("state", plugin_catalog_state_text(item.state));
        writer.text_or_null("installedVersion", item.installed_version);
        writer.text_or_null("compatibilityError", item.compatibility_error);
        writer.end_object();
    }
    writer.end_array();
    return std::move(writer).text();
}

}  // namespace brackwen::core::plugin_catalog
