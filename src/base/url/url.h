#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

// A URL parser that agrees with the URL Standard (the one browsers follow),
// so that "localhost", "same origin" and a redirect target mean here what
// they mean in a browser. libcurl's own URL API disagrees on cases this
// program meets (upper-case schemes and hosts, default ports, an empty user
// info before "@"), so every outbound address goes through this parser.
namespace brackwen::url {

// One parsed URL. Components are stored serialised: the host as it is
// written in an href ("example.com", "127.0.0.1", "[::1]", an opaque host of
// a non-special scheme, or empty for "file:///x"), and path segments and
// query already percent-encoded.
struct Url {
    std::string scheme;  // lower-case, without ":"
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // absent when default for the scheme
    bool has_opaque_path = false;
    std::string opaque_path;        // when has_opaque_path
    std::vector<std::string> path;  // otherwise
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The serialised URL.
    std::string href() const;
    // The accessors of the URL interface of a browser.
    std::string protocol() const { return scheme + ":"; }
    std::string hostname() const { return host.value_or(""); }
    std::string host_and_port() const;
    std::string port_text() const { return port ? std::to_string(*port) : ""; }
    std::string pathname() const;
    std::string search() const { return query && !query->empty() ? "?" + *query : ""; }
    std::string hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }
    // "scheme://host[:port]" of a tuple origin, "null" for an opaque one.
    std::string origin() const;

    bool is_special() const;
    // The explicit port, else the scheme's default port, else none.
    std::optional<std::uint16_t> effective_port() const;
};

// Parses `input` (UTF-8) against an optional base. A failure is a short
// description: "relative URL without a base", "empty host", "invalid port
// number", "invalid IPv4 address", "invalid IPv6 address", "invalid domain
// character", "invalid international domain name" or "invalid URL".
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);
// Parses `base`, then `input` against it.
Result<Url> parse_url(std::string_view input, std::string_view base);

// The scheme's default port: 80 for http and ws, 443 for https and wss, 21
// for ftp, none otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Same scheme text; no host on both sides or equal serialised hosts; equal
// effective ports (two URLs without one count as equal).
bool same_url_origin(const Url& a, const Url& b);

// Whether the serialised host is "localhost", "127.0.0.1" or "[::1]".
bool is_loopback_host(const Url& url);

// The application/x-www-form-urlencoded parser: pairs split at "&", empty
// pairs skipped, name and value split at the first "=", "+" read as a blank,
// percent escapes decoded as UTF-8.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);
// The serializer: a blank becomes "+", everything outside the set
// [A-Za-z0-9*-._] is percent-encoded as UTF-8.
std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);

// The host parser on its own: the serialised host of `input` (as written
// between "//" and the port), or the description of its failure.
Result<std::string> parse_host(std::string_view input, bool special);

}  // namespace brackwen::url
