#include "app/policy.h"

#include <algorithm>

#include "base/url/url.h"
#include "core/plugin_catalog/plugin_catalog.h"

namespace brackwen::app {

namespace {

void append_to_directive(std::string& policy, std::string_view directive_start, std::string_view source) {
    const auto at = policy.find(directive_start);
    if (at == std::string::npos) return;
    policy.insert(at + directive_start.size(), " " + std::string(source));
}

}  // namespace

std::string catalog_image_origin(std::string_view catalog_address) {
    auto parsed = url::parse_url(catalog_address);
    if (!parsed.ok()) return {};
    const url::Url& address = parsed.value();
    const bool allowed = address.scheme == "https" || (address.scheme == "http" && url::is_loopback_host(address));
    if (!allowed) return {};
    std::string origin = address.origin();
    // A host may hold characters that would end a source or a directive
    // (";", ",", "'"); such an address adds nothing to the policy.
    const bool plain = std::all_of(origin.begin(), origin.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == ':' || c == '/' || c == '[' || c == ']';
    });
    return plain ? origin : std::string();
}

std::string content_security_policy(std::string_view extra_connect, std::string_view catalog_address) {
    std::string policy(kContentSecurityPolicy);
    if (!extra_connect.empty()) append_to_directive(policy, "connect-src 'self'", extra_connect);
    const std::string icons = catalog_image_origin(catalog_address);
    if (!icons.empty()) append_to_directive(policy, "img-src 'self' data: blob:", icons);
    return policy;
}

std::string served_content_security_policy(std::string_view extra_connect) {
    return content_security_policy(extra_connect, core::plugin_catalog::plugin_catalog_address().text);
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
        out.insert(head + 6, meta);
    }
    return out;
}

}  // namespace brackwen::app
