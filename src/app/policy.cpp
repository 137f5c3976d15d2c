/*
 * Builds the page's Content-Security-Policy and resolves addresses under the app origin.
 * content_security_policy starts from the fixed base text and splices in sources that
 * catalog_image_origin and service_connect_sources derive from configured addresses. Both return
 * an empty string for an address they refuse, and an empty source leaves its directive unchanged.
 * The app address helpers map a URI to an asset path and put the finished policy into the HTML.
 */
#include "app/policy.h"

#include <algorithm>
#include <cstdlib>

#include "base/url/url.h"

namespace brackwen::app {

namespace {

void append_to_directive(std::string& policy, std::string_view directive_start, std::string_view source) {
    const auto at = policy.find(directive_start);
    if (at == std::string::npos) return;
    policy.insert(at + directive_start.size(), " " + std::string(source));
}

}  // namespace

namespace {

// A host may hold characters that would end a source or a directive (";",
// ",", "'"): an origin is used only when it is made of plain characters.
bool plain_origin(std::string_view origin) {
    return !origin.empty() && std::all_of(origin.begin(), origin.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == ':' || c == '/' || c == '[' || c == ']';
    });
}

#ifdef BRACKWEN_POLICY_TEST_BUILD
constexpr bool kTestBuild = true;
#else
constexpr bool kTestBuild = false;
#endif

#ifndef BRACKWEN_REMOTE_AGENT_ADDRESS
#define BRACKWEN_REMOTE_AGENT_ADDRESS ""
#endif

}  // namespace

std::string catalog_image_origin(std::string_view catalog_address) {
    auto parsed = url::parse_url(catalog_address);
    if (!parsed.ok()) return {};
    const url::Url& address = parsed.value();
    const bool allowed = address.scheme == "https" || (address.scheme == "http" && url::is_loopback_host(address));
    if (!allowed) return {};
    std::string origin = address.origin();
    return plain_origin(origin) ? origin : std::string();
}

std::string service_connect_sources(std::string_view service_address, bool allow_loopback) {
    auto parsed = url::parse_url(service_address);
    if (!parsed.ok()) return {};
    url::Url address = parsed.value();
    const bool secure = address.scheme == "wss" || address.scheme == "https";
    const bool clear = address.scheme == "ws" || address.scheme == "http";
    if (!secure && !(clear && allow_loopback && url::is_loopback_host(address))) return {};
    // The same host and port under both of its schemes (the port of an
    // address without one is the scheme's default, the same for both).
    address.scheme = secure ? "wss" : "ws";
    const std::string socket = address.origin();
    address.scheme = secure ? "https" : "http";
    const std::string http = address.origin();
    if (!plain_origin(socket) || !plain_origin(http)) return {};
    return socket + " " + http;
}

std::string content_security_policy(std::string_view extra_connect, std::string_view catalog_address,
                                    std::string_view service_connect) {
    std::string policy(kContentSecurityPolicy);
    if (!service_connect.empty()) append_to_directive(policy, "connect-src 'self'", service_connect);
    if (!extra_connect.empty()) append_to_directive(policy, "connect-src 'self'", extra_connect);
    const std::string icons = catalog_image_origin(catalog_address);
    // The search text must equal the img-src part of kContentSecurityPolicy letter for letter; if
    // the two drift apart, the icon origin is dropped silently.
    if (!icons.empty()) append_to_directive(policy, "img-src 'self' data: blob:", icons);
    return policy;
}

std::string configured_remote_agent_address() {
    if (kTestBuild) {
        // A variable that is set but empty still wins over the build value and yields an empty
        // address.
        if (const char* value = std::getenv("BRACKWEN_REMOTE_AGENT_URL")) return value;
    }
    return BRACKWEN_REMOTE_AGENT_ADDRESS;
}

bool loopback_services_admitted() {
    return kTestBuild;
}

bool is_app_uri(std::string_view uri) {
    const std::string prefix = std::string(kAppOrigin) + "/";
    return uri.substr(0, prefix.size()) == prefix;
}

std::string app_asset_path(std::string_view uri) {
    if (!is_app_uri(uri)) return {};
    std::string_view path = uri.substr(kAppOrigin.size());
    const auto cut = path.find_first_of("?#");
    if (cut != std::string_view::npos) path = path.substr(0, cut);
    if (path == "/") return "/index.html";
    return std::string(path);
}

std::string index_with_policy_meta(std::string_view html, std::string_view policy) {
    std::string out(html);
    const std::string meta =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(policy) + "\" />";
    auto head = out.find("<head>");
    if (head == std::string::npos) {
        out.insert(0, meta);
    } else {
        // 6 is the length of "<head>". A meta policy governs only what follows it, so it has to
        // stand before the page's scripts and styles.
        out.insert(head + 6, meta);
    }
    return out;
}

}  // namespace brackwen::app
