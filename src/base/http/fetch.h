#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/http/curl_setup.h"
#include "base/result.h"
#include "base/url/url.h"

// One bounded HTTP request for every client that is not the AI provider
// (page snapshots, the web search broker, the plugin catalogue, the MCP
// registry, the update feed, the remote agent service). Every limit is an
// option the caller sets; libcurl never follows a redirect by itself, this
// code does, under the caller's rule.
namespace brackwen::http {

// Why a fetch failed; carried as the detail of the returned error, so that
// each caller maps it to its own message text.
enum class FetchFailure {
    cannot_create,       // libcurl could not be set up, or a header value is unsafe
    no_response,         // no response head arrived (connect, TLS, reset)
    timed_out,           // a time-out or deadline passed
    cancelled,           // the cancellation token fired
    read_failed,         // the body stopped arriving
    declared_too_large,  // Content-Length above the size cap
    received_too_large,  // more body bytes than the size cap
    redirect_refused,    // a redirect with a Location this client cannot follow
    peer_refused,        // the connected peer is not a loopback address
};

// The failure kind of an error a fetch returned; none for a caller's own
// error (from the head callback or the sink).
std::optional<FetchFailure> fetch_failure(const Error& error);

// The peer address a fetch refused to talk to (a peer_refused failure), as
// its message names it; none for every other error.
std::optional<std::string> refused_peer_address(const Error& error);

// The texts one download client gives the ways a fetch fails. The prefixes
// are followed by the fetch's own cause; the two whole messages stand alone.
struct FetchFailureMessages {
    std::string_view cannot_create;  // prefix: the client could not be set up
    std::string_view too_large;      // whole message: over the size cap
    std::string_view redirect;       // whole message: a redirect was refused
    std::string_view read_failed;    // prefix: the body stopped, or stopped after the head
    std::string_view failed;         // prefix: anything else (no answer, a refused peer)
};

// The client's message for a failed fetch. A time-out or a cancellation
// reads as a failed read once the response head has arrived, and as a failed
// download before it. An error that is not a fetch failure (the caller's own,
// from its head callback or sink) is returned unchanged.
Error describe_fetch_failure(Error error, bool head_seen, const FetchFailureMessages& messages);

// One response head, as the head callback and the result see it.
struct ResponseHead {
    std::string url;  // the URL this response answers
    unsigned status = 0;
    std::string reason;  // from the status line; empty for HTTP/2
    std::vector<HttpHeader> headers;  // in order, names as sent
    std::optional<std::uint64_t> content_length;

    // The first value of a header (case-insensitive name).
    std::optional<std::string> header(std::string_view name) const;
};

// "HTTP status 404 Not Found" (the reason phrase standard for the code when
// the response gave none).
std::string status_error_text(const ResponseHead& head);

enum class BodyLimit {
    per_read,    // the time-out restarts with each piece of body
    whole_body,  // the whole body must arrive within the time-out
};

// Which redirects are followed: none by default; else at most
// `max_redirects` in a row, each only when `allow` (if set) admits the hop
// from the current URL to the target.
struct RedirectPolicy {
    unsigned max_redirects = 0;
    std::function<bool(const url::Url& from, const url::Url& to)> allow;
};

struct FetchRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    // Headers whose values never reach the debug log, and whose request
    // never follows a redirect to another origin.
    std::vector<HttpHeader> secret_headers;
    std::string body;  // sent for methods other than GET and HEAD
    std::string user_agent;
};

struct FetchOptions {
    std::chrono::milliseconds connect_timeout{10000};
    // From the start of the request to the end of the final response head,
    // across every hop.
    std::optional<std::chrono::milliseconds> response_deadline;
    // The body rule: per read or for the whole body, from the end of the head.
    std::optional<std::chrono::milliseconds> body_timeout;
    BodyLimit body_limit = BodyLimit::per_read;
    // One limit for the whole exchange: connect, head and body.
    std::optional<std::chrono::milliseconds> overall_deadline;
    // With an overall deadline: the slowest body rate, in bytes per second,
    // the exchange is given time for. Once the head has arrived the deadline
    // grows by the time its declared length (else the size cap) takes at
    // this rate, so a large download gets time in proportion to its size
    // and a server that drips bytes still meets an end.
    std::optional<std::uint64_t> slowest_body_rate;
    RedirectPolicy redirects;
    // Body bytes allowed; a declared Content-Length above it is refused
    // before any body is read.
    std::optional<std::uint64_t> size_cap;
    // Sees each final response head (after redirects) before any body
    // rule; an error ends the fetch with that error.
    std::function<Status(const ResponseHead&)> on_head;
    // Receives the body in pieces of at most 64 KiB instead of the result's
    // buffer; an error ends the fetch with that error.
    std::function<Status(std::string_view piece)> sink;
    // Proxies from the environment as the provider client uses them; off
    // for pages on this machine.
    bool use_proxy = true;
    // Admits a connection only when its peer is 127.0.0.1 or ::1
    // (::ffff:127.0.0.1 counts as 127.0.0.1), whatever the URL said: every
    // address a connection is about to be opened to is judged, and the
    // established connection's peer again before the request is sent.
    // Implies no proxy.
    bool loopback_peer_only = false;
    // A CA file trusted besides the system store.
    std::string extra_ca_file;
    // libcurl resolver entries ("host:port:address"), for tests.
    std::vector<std::string> resolve;
    CancellationToken cancel;
    // Names the caller in debug log lines ("HTTP fetch" when empty).
    std::string log_label;
};

struct FetchResponse {
    std::string url;  // the final URL, after followed redirects
    ResponseHead head;
    std::string body;  // empty when a sink took the body
    std::uint64_t body_bytes = 0;
    unsigned redirects_followed = 0;
    int http_major_version = 0;
};

// Sends the request and waits for the answer under the options' limits.
// A redirect that is not followed is returned as its 3xx answer; a status
// is never an error by itself.
Result<FetchResponse> fetch(const FetchRequest& request, const FetchOptions& options);

// The peer rule of `loopback_peer_only`: 127.0.0.1, ::1 and
// ::ffff:127.0.0.1 pass; every other address text fails.
bool is_loopback_peer_address(const char* ip);

// The largest piece handed to a sink.
inline constexpr std::size_t kMaxSinkPiece = 64 * 1024;

}  // namespace brackwen::http
