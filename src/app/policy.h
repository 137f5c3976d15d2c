#pragma once

#include <string>
#include <string_view>

namespace brackwen::app {

// The page policy of every response under the app origin (and a meta tag in
// index.html). The page renders model Markdown and frames remote pages, so
// scripts come only from the app itself, and connections go to the app
// alone: the served policy adds the configured remote services (see
// served_content_security_policy).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' data: blob:; worker-src 'self' blob:; connect-src 'self'; frame-src http: https:; object-src 'none'; base-uri 'none'; form-action 'none'";

// The loopback sources that test builds admit to connect-src (the scripted
// services of the tests and the local development service).
inline constexpr std::string_view kLoopbackConnectSources =
    "ws://127.0.0.1:* ws://localhost:* http://127.0.0.1:* http://localhost:*";

inline constexpr std::string_view kAppScheme = "brackwen";
inline constexpr std::string_view kAppOrigin = "brackwen://app";
inline constexpr std::string_view kAppIndexUri = "brackwen://app/index.html";

// The origin of the plugin catalogue address that catalogue icons load
// from: https, or http on a loopback host; empty for any other address or
// one that does not parse.
std::string catalog_image_origin(std::string_view catalog_address);

// The connect-src sources of a remote-agent service address: its WebSocket
// origin and the https origin of the same host (the feedback service and
// the web search broker live there), as "wss://host[:port]
// https://host[:port]". A ws or http address counts only on a loopback host
// and only when `allow_loopback` (test builds); empty for any other address,
// one that does not parse, or a host with characters that could end a
// source.
std::string service_connect_sources(std::string_view service_address, bool allow_loopback);

// The policy with `extra_connect` (such as a WebSocket origin) added to
// connect-src, the origin of `catalog_address` (see above) to img-src and
// `service_connect` (see service_connect_sources) to connect-src.
std::string content_security_policy(std::string_view extra_connect = {}, std::string_view catalog_address = {},
                                    std::string_view service_connect = {});

// The remote-agent service address this build is configured with: the build
// value, or in a test build BRACKWEN_REMOTE_AGENT_URL when set. Empty when
// there is none.
std::string configured_remote_agent_address();

// Whether this build admits services on loopback (test builds only).
bool loopback_services_admitted();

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
