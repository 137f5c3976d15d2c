#pragma once

#include <string>
#include <string_view>

namespace brackwen::app {

// The page policy of every response under the app origin (and a meta tag in
// index.html). The page renders model Markdown and frames remote pages, so
// scripts come only from the app itself. Connections may go to secure
// remote services (the remote agent, feedback) and, in the clear, only to
// this computer.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' data: blob:; worker-src 'self' blob:; connect-src 'self' wss: https: ws://127.0.0.1:* ws://localhost:* http://127.0.0.1:* http://localhost:*; frame-src http: https:; object-src 'none'; base-uri 'none'; form-action 'none'";

inline constexpr std::string_view kAppScheme = "brackwen";
inline constexpr std::string_view kAppOrigin = "brackwen://app";
inline constexpr std::string_view kAppIndexUri = "brackwen://app/index.html";

// The origin of the plugin catalogue address that catalogue icons load
// from: https, or http on a loopback host; empty for any other address or
// one that does not parse.
std::string catalog_image_origin(std::string_view catalog_address);

// The policy with `extra_connect` (such as a WebSocket origin) added to
// connect-src and the origin of `catalog_address` (see above) to img-src.
std::string content_security_policy(std::string_view extra_connect = {}, std::string_view catalog_address = {});

// The policy a host serves: content_security_policy with the configured
// catalogue address (BRACKWEN_PLUGIN_CATALOG_URL, else the built-in one).
std::string served_content_security_policy(std::string_view extra_connect = {});

// True for an address inside the app origin ("brackwen://app/...").
bool is_app_uri(std::string_view uri);

// The asset path of an app address: "/index.html" for "brackwen://app/" and
// the path without query or fragment otherwise; empty when `uri` is not an
// app address.
std::string app_asset_path(std::string_view uri);

// index.html with the policy meta tag put first into its head.
std::string index_with_policy_meta(std::string_view html, std::string_view policy);

// The path prefix of single-use binary replies.
inline constexpr std::string_view kBytesPathPrefix = "/__ipc/bytes/";

}  // namespace brackwen::app
