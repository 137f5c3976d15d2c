/*
 * Performs an HTTP request with limits on time, size, redirects and peers, and returns the final
 * response or an error. fetch() checks the URL and header values, fills an Exchange, then runs one
 * transfer per hop on the same handle. libcurl's callbacks write into that Exchange: on_header
 * builds the head and closes it through finish_head, and on_body hands data to deliver. A callback
 * that wants to stop records why in failed or redirect_to and makes libcurl abort, so the loop
 * looks at those fields before libcurl's result code. The functions after the callbacks' section
 * turn such errors into a kind, an address or a caller's wording.
 */
#include "base/http/fetch.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "base/debug_log.h"
#include "base/http/transfer.h"
#include "base/unicode.h"

namespace brackwen::http {

namespace {

using Clock = std::chrono::steady_clock;

// The detail of every error a fetch returns: how it failed and, for a
// refused peer, the address, so that a caller never reads it out of the text.
struct FailureDetail {
    FetchFailure kind;
    // Filled by peer_refusal; failure() leaves it empty.
    std::string refused_peer;
};

// Only a cancellation has an ErrorKind of its own here; the other causes share ErrorKind::other
// and are told apart by the attached detail.
Error failure(FetchFailure kind, std::string message) {
    return Error{std::move(message),
                 kind == FetchFailure::cancelled ? ErrorKind::cancelled : ErrorKind::other,
                 FailureDetail{kind, {}}};
}

// The message is built before peer is moved into the detail; in the other order it could name an
// emptied string.
Error peer_refusal(std::string peer) {
    std::string message = "connection refused: the peer " + peer + " is not a loopback address";
    return Error{std::move(message), ErrorKind::other,
                 FailureDetail{FetchFailure::peer_refused, std::move(peer)}};
}

std::string ms_text(std::chrono::milliseconds d) { return std::to_string(d.count()) + " ms"; }

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Line ends are trimmed only at the back, because libcurl hands over header lines with their
    // CR LF still attached.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> parse_content_length(std::string_view v) {
    v = trim_blanks(v);
    // Nineteen digits always fit in 64 bits, so the loop cannot overflow. A longer, empty or
    // non-numeric value counts as no declared length, and the size cap is then enforced only on
    // the bytes received.
    if (v.empty() || v.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

bool is_redirect_status(unsigned status) {
    // 300 and 304 are not in the list, so they reach the caller as ordinary answers.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// An IPv4-mapped IPv6 address is judged as the IPv4 address it maps.
bool is_loopback_peer_address(const char* ip) {
    in_addr v4{};
    if (inet_pton(AF_INET, ip, &v4) == 1) return ntohl(v4.s_addr) == INADDR_LOOPBACK;
    in6_addr v6{};
    if (inet_pton(AF_INET6, ip, &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::uint32_t mapped;
        std::memcpy(&mapped, &v6.s6_addr[12], 4);
        return ntohl(mapped) == INADDR_LOOPBACK;
    }
    return false;
}

namespace {

// The state of one fetch that libcurl's callbacks share.
struct Exchange {
    // These point at fetch()'s own arguments, so an Exchange must not outlive that call.
    const FetchRequest* request = nullptr;
    const FetchOptions* options = nullptr;
    CURL* easy = nullptr;
    url::Url current;
    unsigned redirects_followed = 0;

    ResponseHead head;  // the head being read
    // Becomes true only for the head of the answer, never for a redirect that is followed. It
    // selects the deadline in force and tells a failure while reading the body from one with no
    // response.
    bool head_done = false;
    // Set when the transfer was stopped on purpose to go to another URL; fetch() then starts the
    // next hop.
    std::optional<url::Url> redirect_to;
    std::optional<Error> failed;
    // A connection target the peer check refused before connecting.
    std::string refused_target;
    std::string body;
    // Counts delivered bytes also when a sink takes them and body stays empty.
    std::uint64_t body_bytes = 0;

    Clock::time_point started;
    // The maximum time point stands for "no limit", so std::min works without testing which limits
    // are set.
    Clock::time_point overall_deadline = Clock::time_point::max();
    Clock::time_point response_deadline = Clock::time_point::max();
    Clock::time_point body_deadline = Clock::time_point::max();
    Clock::time_point deadline = Clock::time_point::max();  // the nearest of the three

    // Must run after a change to head_done or to one of the deadlines, otherwise the old limit
    // stays in force.
    void update_deadline() {
        deadline = std::min(overall_deadline, head_done ? body_deadline : response_deadline);
    }

    // Resets what belongs to one hop. The start time, the overall and response deadlines and the
    // redirect count carry over, so a chain of redirects cannot extend its time.
    void start_hop() {
        head = ResponseHead{};
        head.url = current.href();
        head_done = false;
        redirect_to.reset();
        update_deadline();
    }

    void renew_body_deadline() {
        // With no body timeout the deadline stays at its maximum. Under BodyLimit::per_read this
        // is called again for each piece; otherwise the value set at the end of the head covers
        // the whole body.
        if (options->body_timeout) body_deadline = Clock::now() + *options->body_timeout;
        update_deadline();
    }

    // The end of a final (non-1xx) head: a redirect to follow, or the answer.
    bool finish_head() {
        // Once the redirect limit is used up, or when it is 0, the redirect response itself
        // becomes the answer rather than an error.
        if (is_redirect_status(head.status) && redirects_followed < options->redirects.max_redirects) {
            if (const auto location = head.header("Location")) {
                // The current URL is the base, so a relative Location such as "/next" resolves
                // against the hop that sent it.
                auto target = url::parse_url(*location, &current);
                if (!target) {
                    failed = failure(FetchFailure::redirect_refused,
                                     "redirect to an invalid location: " + target.message());
                    return false;
                }
                // A redirect that follows() declines falls through and is delivered as the answer;
                // the scheme is an error only for one that would be followed.
                if (follows(*target)) {
                    if (target->scheme != "http" && target->scheme != "https") {
                        failed = failure(FetchFailure::redirect_refused,
                                         "redirect to an unsupported scheme: " + target->scheme);
                        return false;
                    }
                    redirect_to = std::move(*target);
                    // Stop here: a followed redirect's body is never read.
                    return false;
                }
            }
        }
        head_done = true;
        if (options->on_head) {
            // The caller sees the head before any of the body, and its error is passed on
            // unchanged, with whatever detail it carries.
            if (auto verdict = options->on_head(head); !verdict) {
                failed = std::move(verdict).error();
                return false;
            }
        }
        // Refuses early, before any body byte is delivered. A length equal to the cap is accepted.
        if (options->size_cap && head.content_length && *head.content_length > *options->size_cap) {
            failed = failure(FetchFailure::declared_too_large,
                             "response declares " + std::to_string(*head.content_length) +
                                 " bytes, more than the limit of " + std::to_string(*options->size_cap) + " bytes");
            return false;
        }
        // Stretching comes first, because renew_body_deadline then recomputes the nearest deadline
        // from the new overall one.
        stretch_overall_deadline();
        renew_body_deadline();
        return true;
    }

    // The overall deadline given the time the body may take at the slowest
    // rate allowed; saturates rather than overflows.
    void stretch_overall_deadline() {
        const auto& rate = options->slowest_body_rate;
        // Without an overall deadline there is nothing to stretch, and a rate of 0 would divide by
        // zero below.
        if (!options->overall_deadline || !rate || *rate == 0) return;
        // The declared length is preferred and the size cap stands in as the worst case. With
        // neither, the overall deadline stays as it was.
        const std::optional<std::uint64_t> bytes = head.content_length ? head.content_length : options->size_cap;
        if (!bytes) return;
        constexpr std::uint64_t kLongest = std::uint64_t{1} << 40;  // milliseconds, about 35 years
        const std::uint64_t seconds = *bytes / *rate;
        // Whole seconds and the remainder are converted apart, so a large length is never
        // multiplied by 1000. 2500 bytes at 1000 bytes a second give 2 * 1000 + 500 = 2500 ms.
        const std::uint64_t extra =
            seconds >= kLongest / 1000
                ? kLongest
                : seconds * 1000 + static_cast<std::uint64_t>(static_cast<double>(*bytes % *rate) * 1000.0 /
                                                              static_cast<double>(*rate));
        // Computed from the start time and not from now, so the time already spent on redirects
        // and the head still counts.
        overall_deadline = started + *options->overall_deadline + std::chrono::milliseconds(extra);
    }

    bool follows(const url::Url& target) const {
        const std::string& method = request->method;
        // A followed hop repeats the same method and body. 307 and 308 ask for exactly that; for
        // the other codes only GET and HEAD are followed, so a POST answered with 303 returns the
        // 303.
        const bool replayable = head.status == 307 || head.status == 308;
        if (method != "GET" && method != "HEAD" && !replayable) return false;
        // Every hop sends the same header list, secrets included, so following to another origin
        // would hand them to that origin.
        if (!request->secret_headers.empty() && !url::same_url_origin(current, target)) return false;
        const auto& allow = options->redirects.allow;
        // The caller's rule comes last and can only narrow what the checks above let through.
        return !allow || allow(current, target);
    }

    bool deliver(const char* data, std::size_t len) {
        if (options->body_limit == BodyLimit::per_read) renew_body_deadline();
        // Tested before the piece is stored or passed on, so neither body nor the sink ever gets
        // more than the cap. With a cap of 100 and 90 bytes so far, a piece of 11 fails as a
        // whole.
        if (options->size_cap && body_bytes + len > *options->size_cap) {
            failed = failure(FetchFailure::received_too_large,
                             "response exceeded the limit of " + std::to_string(*options->size_cap) + " bytes");
            return false;
        }
        body_bytes += len;
        if (!options->sink) {
            body.append(data, len);
            return true;
        }
        // Cuts larger reads so that the sink never sees more than kMaxSinkPiece at once. An error
        // from the sink stops the fetch and drops the remaining pieces.
        for (std::size_t at = 0; at < len; at += kMaxSinkPiece) {
            auto outcome = options->sink(std::string_view(data + at, std::min(kMaxSinkPiece, len - at)));
            if (!outcome) {
                failed = std::move(outcome).error();
                return false;
            }
        }
        return true;
    }
};

// Called once for each header line. Returning anything but len makes libcurl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::size_t len = size * count;
    const std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
        // A status line starts a head (a 1xx head is followed by another).
        x->head.headers.clear();
        // Cleared with the headers, so a length given in a 1xx head cannot carry over to the final
        // one.
        x->head.content_length.reset();
        const auto sp = line.find(' ');
        x->head.status = 0;
        if (sp != std::string_view::npos) {
            const std::string_view rest = line.substr(sp + 1);
            // Reads at most three digits: "HTTP/1.1 404 Not Found" gives 404, and the text after
            // the fourth character of the rest, "Not Found", becomes the reason. HTTP/2 sends no
            // reason, which leaves it empty.
            for (std::size_t i = 0; i < 3 && i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i)
                x->head.status = x->head.status * 10 + static_cast<unsigned>(rest[i] - '0');
            x->head.reason = rest.size() > 4 ? std::string(trim_blanks(rest.substr(4))) : std::string();
        }
        return len;
    }
    if (trim_blanks(line).empty()) {
        // The blank line ends a head, but after a 1xx head another one follows, so nothing is
        // decided yet.
        if (x->head.status < 200) return len;
        // 0 aborts the transfer both for an error and for a followed redirect; failed and
        // redirect_to tell them apart.
        return x->finish_head() ? len : 0;
    }
    const auto colon = line.find(':');
    // A line without a colon is skipped and does not fail the fetch.
    if (colon == std::string_view::npos) return len;
    HttpHeader h{std::string(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))};
    // The first length that parses is kept; a later Content-Length does not replace it, though it
    // is still listed among the headers.
    if (ascii_iequals(h.name, "Content-Length") && !x->head.content_length)
        x->head.content_length = parse_content_length(h.value);
    x->head.headers.push_back(std::move(h));
    return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::size_t len = size * count;
    return x->deliver(data, len) ? len : 0;
}

// Opens the socket of one connection attempt, unless the peer check is on
// and the address to connect to is not loopback ("0.0.0.0" would reach a
// local listener, yet it is no loopback address).
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* x = static_cast<Exchange*>(user);
    char text[INET6_ADDRSTRLEN] = {};
    if (address->family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address->addr)->sin_addr, text, sizeof text);
    } else if (address->family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address->addr)->sin6_addr, text, sizeof text);
    }
    // For another address family text stays empty, which is not a loopback address, so the attempt
    // is refused.
    if (!is_loopback_peer_address(text)) {
        // Only noted here, not stored in failed: libcurl may still try another address of the same
        // name and succeed.
        x->refused_target = text[0] ? text : "(unknown)";
        return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the socket from being inherited by programs the process starts.
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Runs once the connection stands and before the request is sent. The
// address is the one the established connection reached (for TCP, the
// socket's peer), so a name, a redirect or a mapped form in the URL text
// cannot pass for loopback.
int on_connected(void* user, char* peer_ip, char*, int, int) {
    auto* x = static_cast<Exchange*>(user);
    if (is_loopback_peer_address(peer_ip)) return CURL_PREREQFUNC_OK;
    // failed is set before aborting, so fetch() reports the refusal instead of libcurl's general
    // abort text.
    x->failed = peer_refusal(peer_ip);
    return CURL_PREREQFUNC_ABORT;
}

int http_major_version(CURL* easy) {
    long v = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &v);
    if (v == CURL_HTTP_VERSION_2_0) return 2;
    if (v == CURL_HTTP_VERSION_3) return 3;
    // 0 stands for a version that is none of those listed, for example when no response came.
    return v == CURL_HTTP_VERSION_1_0 || v == CURL_HTTP_VERSION_1_1 ? 1 : 0;
}

class SList {
  public:
    // Takes whole lines as they are, unlike CurlHeaderList, which joins names and values. libcurl
    // does not copy a list given to it as an option, so the object must live until the transfer
    // ends.
    explicit SList(const std::vector<std::string>& lines) {
        for (const auto& l : lines) list_ = curl_slist_append(list_, l.c_str());
    }
    ~SList() { curl_slist_free_all(list_); }
    SList(const SList&) = delete;
    SList& operator=(const SList&) = delete;
    curl_slist* get() const { return list_; }

  private:
    curl_slist* list_ = nullptr;
};

// Worded as the provider's client words its own time-outs, so every client
// tells a time-out the same way after its own prefix.
std::string timed_out_text(const Exchange& x, Clock::time_point now) {
    const FetchOptions& o = *x.options;
    const std::string cause = "Operation timed out: ";
    if (now >= x.overall_deadline) {
        // Measured from the stored deadline, so any stretch is included: a limit of 30000 ms
        // stretched by 2500 ms reads as 32500 ms.
        const auto allowed = std::chrono::duration_cast<std::chrono::milliseconds>(x.overall_deadline - x.started);
        return cause + "the exchange did not finish within " + ms_text(allowed);
    }
    // The order matters: with the overall deadline not reached and no head yet, the limit that ran
    // out is the response deadline, so its option is set. The same reasoning covers body_timeout
    // below.
    if (!x.head_done) return cause + "no response head within " + ms_text(*o.response_deadline);
    if (o.body_limit == BodyLimit::per_read) return cause + "no data received for " + ms_text(*o.body_timeout);
    return cause + "the body did not arrive within " + ms_text(*o.body_timeout);
}

std::string log_prefix(const FetchOptions& options) {
    return options.log_label.empty() ? std::string("HTTP fetch") : options.log_label;
}

}  // namespace

std::optional<FetchFailure> fetch_failure(const Error& error) {
    // Errors that carry another detail, such as those a sink or on_head returns, give no kind.
    if (const auto* detail = error.detail_as<FailureDetail>()) return detail->kind;
    return std::nullopt;
}

std::optional<std::string> refused_peer_address(const Error& error) {
    const auto* detail = error.detail_as<FailureDetail>();
    if (detail == nullptr || detail->kind != FetchFailure::peer_refused) return std::nullopt;
    return detail->refused_peer;
}

Error describe_fetch_failure(Error error, bool head_seen, const FetchFailureMessages& messages) {
    const auto kind = fetch_failure(error);
    // An error without a fetch kind came from the caller's own code and keeps its wording.
    if (!kind) return error;
    const auto with_cause = [&](std::string_view prefix) {
        return make_error(std::string(prefix) + error.message);
    };
    switch (*kind) {
        case FetchFailure::cannot_create:
            return with_cause(messages.cannot_create);
        case FetchFailure::declared_too_large:
        case FetchFailure::received_too_large:
            // The size and redirect messages replace the cause; the other cases put the caller's
            // prefix in front of it.
            return make_error(std::string(messages.too_large));
        case FetchFailure::redirect_refused:
            return make_error(std::string(messages.redirect));
        case FetchFailure::read_failed:
            return with_cause(messages.read_failed);
        case FetchFailure::timed_out:
        case FetchFailure::cancelled:
            // A time-out or cancellation counts as a read failure only after the head was seen;
            // before that it gets the general prefix.
            if (head_seen) return with_cause(messages.read_failed);
            break;
        case FetchFailure::no_response:
        case FetchFailure::peer_refused:
            break;
    }
    return with_cause(messages.failed);
}

std::optional<std::string> ResponseHead::header(std::string_view name) const {
    for (const auto& h : headers) {
        // Returns the first match, so later headers of the same name are reachable only through
        // the list.
        if (ascii_iequals(h.name, name)) return h.value;
    }
    return std::nullopt;
}

std::string status_error_text(const ResponseHead& head) {
    std::string reason = head.reason;
    // Standard words fill in for a missing reason, as over HTTP/2: 404 becomes "HTTP status 404
    // Not Found". An unlisted code such as 418 gives just the number.
    if (reason.empty()) {
        switch (head.status) {
            case 200: reason = "OK"; break;
            case 301: reason = "Moved Permanently"; break;
            case 302: reason = "Found"; break;
            case 303: reason = "See Other"; break;
            case 304: reason = "Not Modified"; break;
            case 307: reason = "Temporary Redirect"; break;
            case 308: reason = "Permanent Redirect"; break;
            case 400: reason = "Bad Request"; break;
            case 401: reason = "Unauthorized"; break;
            case 403: reason = "Forbidden"; break;
            case 404: reason = "Not Found"; break;
            case 408: reason = "Request Timeout"; break;
            case 429: reason = "Too Many Requests"; break;
            case 500: reason = "Internal Server Error"; break;
            case 502: reason = "Bad Gateway"; break;
            case 503: reason = "Service Unavailable"; break;
            case 504: reason = "Gateway Timeout"; break;
            default: break;
        }
    }
    std::string out = "HTTP status " + std::to_string(head.status);
    if (!reason.empty()) out += " " + reason;
    return out;
}

Result<FetchResponse> fetch(const FetchRequest& request, const FetchOptions& options) {
    const std::string label = log_prefix(options);
    auto start = url::parse_url(request.url);
    if (!start) return failure(FetchFailure::cannot_create, "invalid URL: " + start.message());
    if (start->scheme != "http" && start->scheme != "https")
        return failure(FetchFailure::cannot_create, "unsupported URL scheme: " + start->scheme);

    // Header values are checked before anything connects; the message names
    // the header, never its value.
    std::vector<HttpHeader> all = request.headers;
    // One combined list is checked and sent; the two groups are kept apart only for logging and
    // for the redirect rule.
    all.insert(all.end(), request.secret_headers.begin(), request.secret_headers.end());
    if (auto checked = check_header_values(all); !checked) {
        write_debug_log("ERROR", label + " refused: " + checked.message());
        return failure(FetchFailure::cannot_create, checked.message());
    }

    MultiTransfer transfer;
    if (!transfer.ok()) return failure(FetchFailure::cannot_create, "libcurl could not be initialised");
    CURL* const easy = transfer.easy();
    if (auto st = apply_common_curl_options(easy, options.extra_ca_file); !st)
        return failure(FetchFailure::cannot_create, st.message());

    CurlHeaderList header_list(all);
    // Removes libcurl's own Expect header, so a larger body is sent without first waiting for a
    // 100 response.
    header_list.append_raw("Expect:");
    SList resolve(options.resolve);
    char error_buffer[CURL_ERROR_SIZE] = {};

    Exchange x;
    x.request = &request;
    x.options = &options;
    x.easy = easy;
    x.current = std::move(*start);
    x.started = Clock::now();
    if (options.overall_deadline) x.overall_deadline = x.started + *options.overall_deadline;
    // Set once, so all hops together share the time allowed for a response head.
    if (options.response_deadline) x.response_deadline = x.started + *options.response_deadline;

    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // Offers HTTP/2 over TLS only; plain http stays on HTTP/1.1.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    // Reads as large as a sink piece: a quarter of the callbacks of
    // libcurl's default for large bodies.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kMaxSinkPiece));
    if (!request.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, request.user_agent.c_str());
    // An empty string also switches off proxies taken from environment variables. The loopback
    // check needs this, because through a proxy the connected peer would be the proxy.
    if (!options.use_proxy || options.loopback_peer_only) curl_easy_setopt(easy, CURLOPT_PROXY, "");
    // Both hooks apply the same test: on_open_socket before connecting, on_connected to the peer
    // actually reached, which also covers a reused connection.
    if (options.loopback_peer_only) {
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, &x);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &x);
    }
    if (!options.resolve.empty()) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve.get());
    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        // Tells libcurl not to wait for a body, which a HEAD response lacks even when it declares
        // a length.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // libcurl keeps this pointer without copying, so request.body must stay unchanged until
        // the last hop is done.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        // The explicit size lets a body contain NUL bytes.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    // Only header names go into the log line, with secret ones marked; their values are left out.
    std::string header_names;
    for (const auto& h : request.headers) header_names += (header_names.empty() ? "" : ", ") + h.name;
    for (const auto& h : request.secret_headers)
        header_names += (header_names.empty() ? "" : ", ") + h.name + " (secret)";
    write_debug_log("DEBUG", label + " started: " + request.method + " " + x.current.href() +
                                 (header_names.empty() ? "" : " headers: " + header_names));
    const auto fail = [&](Error error) -> Result<FetchResponse> {
        write_debug_log("ERROR", label + " failed: " + request.method + " " + x.current.href() + ": " + error.message);
        return error;
    };

    for (;;) {
        const std::string href = x.current.href();
        curl_easy_setopt(easy, CURLOPT_URL, href.c_str());
        error_buffer[0] = '\0';
        // Cleared for each hop, so an address refused on an earlier hop cannot explain a later
        // failure.
        x.refused_target.clear();
        x.start_hop();
        const auto outcome = transfer.run(options.cancel, x.deadline);
        if (outcome.end == TransferEnd::cancelled)
            return fail(failure(FetchFailure::cancelled, "HTTP request cancelled"));
        // Checked ahead of libcurl's code, which for a stop made by a callback would only say that
        // the callback aborted.
        if (x.failed) return fail(std::move(*x.failed));
        if (outcome.end == TransferEnd::timed_out)
            return fail(failure(FetchFailure::timed_out, timed_out_text(x, Clock::now())));
        // The abort behind a followed redirect also leaves an error code, so this must come before
        // the code is examined.
        if (x.redirect_to) {
            x.current = std::move(*x.redirect_to);
            ++x.redirects_followed;
            write_debug_log("DEBUG", label + " redirected to " + x.current.href());
            continue;
        }
        // Reached when no connection attempt led to a response; if another address had worked, the
        // refused one would not matter.
        if (outcome.code != CURLE_OK && !x.head_done && !x.refused_target.empty()) {
            return fail(peer_refusal(x.refused_target));
        }
        if (outcome.code != CURLE_OK) {
            const std::string text = curl_error_text(outcome.code, error_buffer);
            // libcurl's own limit, such as the connect timeout, is reported as the same kind as
            // the deadlines kept here.
            if (outcome.code == CURLE_OPERATION_TIMEDOUT) return fail(failure(FetchFailure::timed_out, text));
            return fail(failure(x.head_done ? FetchFailure::read_failed : FetchFailure::no_response, text));
        }
        // A transfer can end without an error and still bring no final head, for example after a
        // 1xx head alone.
        if (!x.head_done) return fail(failure(FetchFailure::no_response, "the connection ended without a response"));
        break;
    }

    FetchResponse response;
    response.url = x.current.href();
    // The head and body are moved out, so x must not be used for them afterwards.
    response.head = std::move(x.head);
    response.body = std::move(x.body);
    response.body_bytes = x.body_bytes;
    response.redirects_followed = x.redirects_followed;
    response.http_major_version = http_major_version(easy);
    write_debug_log("DEBUG", label + " finished: " + std::to_string(response.head.status) + ", " +
                                 std::to_string(response.body_bytes) + " body bytes from " + response.url);
    return response;
}

}  // namespace brackwen::http
