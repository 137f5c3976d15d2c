/*
 * Sends one streaming POST to a provider over libcurl and decodes the reply while it arrives.
 * send_provider_request configures a handle once, then loops; run_transfer clears the shared
 * Attempt and drives the transfer, whose callbacks fill that Attempt. on_header must fix the
 * status before on_body runs, since the status decides whether bytes are decoded as events or just
 * collected. After each transfer the flags in Attempt and libcurl's code decide between a retry,
 * an error and success. Once a success status has arrived nothing is retried, because the sink may
 * already have taken part of the answer.
 */
#include "agent/provider/exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>

#include "agent/provider/provider_text.h"
#include "agent/provider/redaction.h"
#include "agent/provider/sse_framing.h"
#include "base/debug_log.h"
#include "base/http/transfer.h"

namespace brackwen::provider {

namespace {

// The largest body that libcurl sends in the same write as the request head
// when it is given whole.
constexpr std::size_t kJoinedBodyLimit = 64 * 1024;

using Clock = std::chrono::steady_clock;

// How one attempt's transfer ended.
enum class TransferEnd { Done, Cancelled, IdleTimeout };

// The state one attempt shares with libcurl's callbacks.
struct Attempt {
    CURL* easy = nullptr;
    const ProviderExchangeRequest* request = nullptr;
    const ProviderExchangeOptions* options = nullptr;
    const ProviderDialect* dialect = nullptr;
    StreamSink* sink = nullptr;

    // Set by a final head, not by a 1xx one. Still false when the transfer ends, it means that no
    // response came, so the attempt counts as a failed send.
    bool head_received = false;
    long status = 0;
    // Holds the body bytes of success and error statuses alike, while `pending` gets success bytes
    // only and keeps what is not yet split into events.
    std::string received;
    SsePendingBuffer pending;
    std::vector<std::string> text_deltas;
    // Every event of a success body, folded once as it is decoded.
    ReplyAccumulator reply;
    // on_body ends the transfer in the same way for a stop, a dispatch failure and an exceeded
    // cap, and libcurl reports one code for them. These three fields tell them apart afterwards.
    bool stopped = false;
    std::optional<Error> dispatch_failure;
    bool cap_exceeded = false;
    Clock::time_point idle_deadline;
    curl_off_t last_upload = 0;
    char error_buffer[CURL_ERROR_SIZE] = {};
    // Where the upload of a body in pieces stands.
    std::size_t piece = 0;
    std::size_t piece_offset = 0;

    // Clears what belongs to one attempt and keeps the pointers set by send_provider_request.
    // `options` must be set before the first call, because touch() reads the time-out from it.
    void reset() {
        head_received = false;
        status = 0;
        received.clear();
        pending.clear();
        text_deltas.clear();
        reply.reset();
        stopped = false;
        dispatch_failure.reset();
        cap_exceeded = false;
        last_upload = 0;
        error_buffer[0] = '\0';
        piece = 0;
        piece_offset = 0;
        touch();
    }
    // The deadline moves with each sign of activity, so it limits silence and not the total time:
    // with 300000 ms, a stream that sends something every minute may run for hours.
    void touch() { idle_deadline = Clock::now() + options->read_timeout; }
    // The status is 0 until a final head has come, so this is false before then.
    bool success_status() const { return status >= 200 && status <= 299; }
};

// libcurl calls this once per header line. Returning anything but the full length would abort the
// transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* a = static_cast<Attempt*>(user);
    const std::size_t len = size * count;
    a->touch();
    // The blank line that ends a head; 1xx heads are followed by another.
    if ((len == 2 && data[0] == '\r' && data[1] == '\n') || (len == 1 && data[0] == '\n')) {
        long code = 0;
        curl_easy_getinfo(a->easy, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) {
            a->head_received = true;
            a->status = code;
        }
    }
    return len;
}

// Returning less than `len` makes libcurl stop with CURLE_WRITE_ERROR. That is how this callback
// ends a transfer early, so a flag or failure is stored before each return of 0.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* a = static_cast<Attempt*>(user);
    const std::size_t len = size * count;
    a->touch();
    // Checked before the append, so `received` never grows past the cap. A body of exactly
    // body_cap bytes passes and one more byte fails.
    if (a->received.size() + len > a->options->body_cap) {
        a->cap_exceeded = true;
        return 0;
    }
    a->received.append(data, len);
    // An error body is no event stream: it is kept whole for the retry decision, the log and the
    // caller.
    if (!a->success_status()) return len;
    a->pending.append(std::string_view(data, len));
    auto outcome =
        split_sse_events(a->pending, a->request->api_kind, a->sink, a->text_deltas, *a->dialect, &a->reply);
    if (!outcome) {
        a->dispatch_failure = std::move(outcome).error();
        return 0;
    }
    if (*outcome) {
        // What this piece still held after the stop belongs to the reply too.
        fold_remaining_payloads(a->pending.view(), a->request->api_kind, a->reply, *a->dialect);
        a->stopped = true;
        return 0;
    }
    return len;
}

// Copies the next bytes of a body in pieces into libcurl's send buffer.
std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    // The position in Attempt carries over between calls. With pieces of 5 and 3 bytes and room
    // for 6, the first call copies 5 + 1 and leaves piece 1 at offset 1, the second returns 2, and
    // the third returns 0, which tells libcurl that the body has ended.
    auto* a = static_cast<Attempt*>(user);
    const auto pieces = a->request->body_pieces;
    std::size_t written = 0;
    const std::size_t room = size * count;
    while (written < room && a->piece < pieces.size()) {
        const std::string_view rest = pieces[a->piece].substr(a->piece_offset);
        const std::size_t n = std::min(rest.size(), room - written);
        std::copy_n(rest.data(), n, buffer + written);
        written += n;
        a->piece_offset += n;
        // An empty piece also meets this condition, at offset 0, so the loop moves past it instead
        // of spinning.
        if (a->piece_offset == pieces[a->piece].size()) {
            ++a->piece;
            a->piece_offset = 0;
        }
    }
    return written;
}

// libcurl rewinds the body when it must send it again on one connection.
int on_seek(void* user, curl_off_t offset, int origin) {
    auto* a = static_cast<Attempt*>(user);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    auto left = static_cast<std::size_t>(offset);
    a->piece = 0;
    a->piece_offset = 0;
    const auto pieces = a->request->body_pieces;
    // With pieces of 5 and 3 bytes, offset 6 lands on piece 1 at offset 1. Offset 8 is the end of
    // the body and is accepted with no piece left; offset 9 leaves 1 byte over and fails. Using >=
    // puts a boundary at the start of the next piece, as on_read expects.
    while (a->piece < pieces.size() && left >= pieces[a->piece].size()) {
        left -= pieces[a->piece].size();
        ++a->piece;
    }
    if (a->piece == pieces.size() && left > 0) return CURL_SEEKFUNC_FAIL;
    a->piece_offset = left;
    return CURL_SEEKFUNC_OK;
}

// libcurl also calls this when nothing has moved, so only a changed upload count may extend the
// deadline; touching it on each call would keep a dead connection from timing out. Received bytes
// are covered by on_header and on_body.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t upload_now) {
    auto* a = static_cast<Attempt*>(user);
    if (upload_now != a->last_upload) {
        a->last_upload = upload_now;
        a->touch();
    }
    return 0;
}

// Drives one transfer on this thread until it ends, the token fires or no
// byte has moved for the read time-out.
std::pair<TransferEnd, CURLcode> run_transfer(http::MultiTransfer& transfer, Attempt& a,
                                              const GenerationCancelToken& cancel) {
    // The reset also starts the idle deadline, so it must come before the run, and time spent
    // waiting between attempts is not counted.
    a.reset();
    const auto outcome = transfer.run(cancel, a.idle_deadline);
    switch (outcome.end) {
        case http::TransferEnd::cancelled:
            // The code has no meaning for a cancelled transfer; callers must look at the end
            // first.
            return {TransferEnd::Cancelled, CURLE_OK};
        case http::TransferEnd::timed_out:
            return {TransferEnd::IdleTimeout, CURLE_OPERATION_TIMEDOUT};
        case http::TransferEnd::done:
            break;
    }
    return {TransferEnd::Done, static_cast<CURLcode>(outcome.code)};
}

// Gives 0 when libcurl reports no version or one not listed here.
int http_major_version(CURL* easy) {
    long v = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &v);
    switch (v) {
        case CURL_HTTP_VERSION_2_0:
            return 2;
        case CURL_HTTP_VERSION_3:
            return 3;
        case CURL_HTTP_VERSION_1_0:
        case CURL_HTTP_VERSION_1_1:
            return 1;
        default:
            return 0;
    }
}

// Index 0 takes the first such header if there are several, and -1 selects the last request on the
// handle. The view points into memory owned by the handle, so it must be read before the next
// transfer starts.
std::optional<std::string_view> retry_after_header(CURL* easy) {
    curl_header* header = nullptr;
    if (curl_easy_header(easy, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header) {
        return std::nullopt;
    }
    return std::string_view(header->value);
}

std::string idle_timeout_text(const ProviderExchangeOptions& options) {
    return "Operation timed out: no data received for " + std::to_string(options.read_timeout.count()) +
           " ms";
}

// The other classes, such as a refused request or too many redirects, end the exchange at the
// first attempt.
bool retryable_send_failure(HttpFailureClass c) {
    return c == HttpFailureClass::TimedOut || c == HttpFailureClass::Connection ||
           c == HttpFailureClass::Request;
}

// Doubles from the base delay and stops growing at the fourth step: with 800 ms it gives 800,
// 1600, 3200 and 6400, then 6400 again. The cap also keeps the shift within range for large
// counters.
std::chrono::milliseconds backoff(const ProviderExchangeOptions& options, unsigned counter) {
    return options.base_retry_delay * (1u << std::min(counter, 3u));
}

Error cancelled() {
    return cancelled_error();
}

// The transfer of this thread, kept from one request to the next: its
// connection cache keeps the provider's connection (and its TLS session)
// open, so that the model turns of a run do not each connect again. A
// request made while the thread's transfer is in use gets one of its own.
class KeptTransfer {
  public:
    KeptTransfer() {
        // The flag is per thread, so no lock is needed. It is set while a request runs; one
        // started from inside that request, for example by a sink, then finds it set and builds
        // its own transfer.
        if (!in_use_) {
            in_use_ = true;
            borrowed_ = true;
        } else {
            own_.emplace();
        }
    }
    ~KeptTransfer() {
        // Only the borrower may clear the flag. If a nested request did so, the next one could
        // take the handle while the outer request still uses it.
        if (!borrowed_) return;
        // The handle outlives this request's callbacks and buffers.
        if (transfer().ok() && !transfer().holds_cancelled()) curl_easy_reset(transfer().easy());
        in_use_ = false;
    }
    KeptTransfer(const KeptTransfer&) = delete;
    KeptTransfer& operator=(const KeptTransfer&) = delete;

    http::MultiTransfer& transfer() {
        if (own_) return *own_;
        // A cancel leaves the drop of its connection to the thread's
        // DeferredCloses, if any: the handle outlives the request.
        struct Kept {
            Kept() { transfer.drop_cancelled_later(true); }
            http::MultiTransfer transfer;
        };
        // Created when a request on this thread first borrows it and destroyed when the thread
        // ends.
        thread_local Kept kept;
        return kept.transfer;
    }

  private:
    static thread_local bool in_use_;
    bool borrowed_ = false;
    std::optional<http::MultiTransfer> own_;
};

thread_local bool KeptTransfer::in_use_ = false;

}  // namespace

// A returned response is not always a success: an error status that is not retried, or whose
// retries are used up, comes back as a value with its status and body. Errors stand for cancels,
// failed transfers and replies that cannot be decoded.
Result<ProviderExchangeResponse> send_provider_request(const ProviderExchangeRequest& request,
                                                       const ProviderExchangeOptions& options) {
    const ProviderDialect& dialect = options.dialect ? *options.dialect : default_provider_dialect();
    const ProviderLogContext log{provider_log_label(request.session_id),
                                 provider_log_label(request.message_id), request.api_kind,
                                 std::string(request.model), std::string(request.url)};
    std::size_t body_size = request.body.size();
    if (!request.body_pieces.empty()) {
        body_size = 0;
        for (const auto piece : request.body_pieces)
            body_size += piece.size();
    }
    // The dialect sees `body` alone, so a caller that sends pieces should pass its own summary.
    const std::string summary =
        request.summary ? *request.summary
                        : dialect.summarize_request_for_log(request.body, request.api_kind, request.api_key);
    write_debug_log("DEBUG", provider_started_line(log, body_size, summary));

    KeptTransfer kept;
    http::MultiTransfer& transfer = kept.transfer();
    if (!transfer.ok()) return make_error("Unable to create provider client: libcurl could not be initialised");
    CURL* const easy = transfer.easy();
    // A connection an earlier cancel left is dropped first.
    transfer.release_cancelled();
    // Nothing of the previous request's set-up survives but its connection.
    curl_easy_reset(easy);
    if (auto st = apply_common_curl_options(easy, options.extra_ca_file); !st) {
        return make_error("Unable to create provider client: " + st.message());
    }

    // One Attempt serves all passes of the loop, because the handle keeps its address. It refers
    // to `request` and `options`, which must stay alive until this function returns.
    Attempt a;
    a.easy = easy;
    a.request = &request;
    a.options = &options;
    a.dialect = &dialect;
    a.sink = request.sink;
    a.reply = ReplyAccumulator(request.api_kind);

    const auto headers = provider_request_headers(request.api_kind, request.api_key);
    // Headers that fail the check are never given to libcurl: the list stays empty and the loop
    // returns the error before its first transfer.
    const Status header_check = check_header_values(headers);
    CurlHeaderList header_list(header_check ? headers : std::vector<HttpHeader>{});
    // libcurl adds "Expect: 100-continue" to large bodies; long histories
    // pass that size, and some servers answer it badly.
    header_list.append_raw("Expect:");

    // libcurl needs a terminated string, which a string_view does not promise.
    const std::string url(request.url);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // A body of a few tens of kilobytes goes out in one piece, so that
    // libcurl sends it with the request head in one write and the server
    // has the whole request at once; the pieces are for large bodies, whose
    // images are not to be copied.
    std::string joined;
    if (!request.body_pieces.empty() && body_size <= kJoinedBodyLimit) {
        joined.reserve(body_size);
        for (const auto piece : request.body_pieces)
            joined += piece;
    }
    // The last condition covers pieces that are all empty, where `joined` is empty too. At the
    // limit, 65536 bytes are joined, while 65537 go through on_read.
    if (request.body_pieces.empty() || !joined.empty() || body_size == 0) {
        // libcurl does not copy these bytes, so `joined` and the caller's body must outlive every
        // attempt.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body_pieces.empty() ? request.body.data() : joined.data());
    } else {
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(easy, CURLOPT_READDATA, &a);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, on_seek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, &a);
    }
    // The explicit size lets the body hold zero bytes and spares libcurl from looking for a
    // terminator. With on_read it also announces the length in advance.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_size));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &a);
    // Without this libcurl would not call on_progress, and a long upload would run into the idle
    // time-out although bytes were moving.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &a);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, a.error_buffer);

    // Counts the retries made so far, for failed sends and error statuses together: max_retries =
    // 2 allows three attempts in all. The logs show counter + 1, the number of the attempt.
    unsigned counter = 0;
    TransferEnd end = TransferEnd::Done;
    CURLcode code = CURLE_OK;
    for (;;) {
        if (!header_check) {
            write_debug_log("ERROR", provider_request_failed_line(log, counter + 1, header_check.message()));
            return make_error(ErrorKind::network,
                              with_debug_log_hint(describe_provider_network_error(
                                  HttpFailureClass::RefusedToBuild, header_check.message())));
        }
        std::tie(end, code) = run_transfer(transfer, a, request.cancel);
        // A cancel wins over whatever arrived, even a success head with part of its body.
        if (end == TransferEnd::Cancelled) return cancelled();

        if (!a.head_received) {
            HttpFailureClass failure;
            std::string error;
            if (end == TransferEnd::IdleTimeout) {
                failure = HttpFailureClass::TimedOut;
                error = idle_timeout_text(options);
            } else if (code != CURLE_OK) {
                failure = classify_curl_code(code, false);
                error = curl_error_text(code, a.error_buffer);
            } else {
                // libcurl saw no error but no final head came either. The Request class makes this
                // retryable.
                failure = HttpFailureClass::Request;
                error = "the connection ended without a response";
            }
            write_debug_log("ERROR", provider_request_failed_line(log, counter + 1, error));
            if (counter < options.max_retries && retryable_send_failure(failure)) {
                const auto delay = backoff(options, counter);
                log_provider_retry(log, counter + 1, delay, "request_error");
                if (!wait_retry_delay(delay, request.cancel)) return cancelled();
                ++counter;
                continue;
            }
            return make_error(ErrorKind::network,
                              with_debug_log_hint(describe_provider_network_error(failure, error)));
        }

        if (a.success_status()) break;

        // An error status: its whole body, then maybe another attempt.
        if (a.cap_exceeded || end == TransferEnd::IdleTimeout || code != CURLE_OK) {
            const std::string error = a.cap_exceeded ? body_cap_message(options.body_cap)
                                      : end == TransferEnd::IdleTimeout
                                          ? idle_timeout_text(options)
                                          : curl_error_text(code, a.error_buffer);
            write_debug_log("ERROR", provider_body_read_failed_line(error));
            return make_error(
                with_debug_log_hint(a.cap_exceeded ? error : "Unable to read provider response: " + error));
        }
        // Parsed at once, while the handle still holds the headers of this attempt.
        const auto retry_after = parse_retry_after_seconds(retry_after_header(easy));
        if (const auto bad = text::utf8_problem(a.received)) {
            return make_error("Provider response is not valid UTF-8: " + *bad);
        }
        const auto status = static_cast<unsigned>(a.status);
        // Secrets are replaced before the preview is made, so the preview works on redacted text.
        write_debug_log(
            "ERROR", provider_returned_http_line(log, status, counter + 1,
                                                 dialect.preview_response_body(
                                                     redact_provider_secrets(a.received, request.api_key))));
        if (counter < options.max_retries) {
            if (const auto delay =
                    retry_delay_for_status(status, a.received, retry_after, counter, options)) {
                log_provider_retry(log, counter + 1, *delay, "http_status");
                if (!wait_retry_delay(*delay, request.cancel)) return cancelled();
                ++counter;
                continue;
            }
        }
        ProviderExchangeResponse response;
        response.body = std::move(a.received);
        response.status = static_cast<std::uint16_t>(status);
        response.http_major_version = http_major_version(easy);
        return response;
    }

    // The success body ended; see how.
    if (a.dispatch_failure) return std::move(*a.dispatch_failure);
    // A stop asked for by the sink is a normal end, though libcurl reports it as a write error.
    const bool stopped_by_sink = a.stopped && code == CURLE_WRITE_ERROR;
    if (a.cap_exceeded || end == TransferEnd::IdleTimeout || (code != CURLE_OK && !stopped_by_sink)) {
        std::string error;
        std::string message;
        // A stream cut or stalled by the network may work on a retry; an
        // oversized or undecodable one will not.
        ErrorKind kind = ErrorKind::other;
        if (a.cap_exceeded) {
            error = body_cap_message(options.body_cap);
            message = error;
        } else {
            const auto failure =
                end == TransferEnd::IdleTimeout ? HttpFailureClass::TimedOut : classify_curl_code(code, true);
            error = end == TransferEnd::IdleTimeout ? idle_timeout_text(options)
                                                    : curl_error_text(code, a.error_buffer);
            message = describe_stream_read_error(failure, error, a.received.size(), a.text_deltas.size());
            if (failure != HttpFailureClass::Decoding) kind = ErrorKind::network;
        }
        write_debug_log("ERROR",
                        provider_stream_read_failed_line(a.received.size(), a.text_deltas.size(), error));
        return make_error(kind, with_debug_log_hint(message));
    }

    // The last event may lack its closing blank line.
    if (!a.stopped && !a.pending.empty()) {
        const std::string_view rest = a.pending.view();
        if (const auto bad = text::utf8_problem(rest)) {
            return make_error("Provider stream event is not valid UTF-8: " + *bad);
        }
        auto outcome =
            dispatch_sse_event(rest, request.api_kind, request.sink, a.text_deltas, dialect, &a.reply);
        if (!outcome) return std::move(outcome).error();
    }
    if (const auto bad = text::utf8_problem(a.received)) {
        return make_error("Provider response is not valid UTF-8: " + *bad);
    }
    // No visible text came from the events, so the dialect looks for a whole answer in the folded
    // reply. It passes through the sink like a delta, and only what the sink shows is kept.
    // Without a sink the lookup still runs, so its error is reported.
    if (a.text_deltas.empty()) {
        auto whole = dialect.whole_response_text(a.reply);
        if (!whole) return std::move(whole).error();
        if (*whole && request.sink) {
            auto answer = request.sink->accept(**whole, StreamDeltaKind::Text);
            if (!answer.visible_text.empty()) a.text_deltas.push_back(std::move(answer.visible_text));
        }
    }
    // Must precede the moves below, which empty the body and the deltas.
    write_debug_log(
        "DEBUG", provider_completed_line(log, a.received.size(), a.text_deltas.size(),
                                         build_response_preview(a.received, a.text_deltas, request.api_key)));
    ProviderExchangeResponse response;
    response.status = static_cast<std::uint16_t>(a.status);
    response.body = std::move(a.received);
    response.text_deltas = std::move(a.text_deltas);
    response.reply = std::move(a.reply);
    response.http_major_version = http_major_version(easy);
    return response;
}


// Without a key no authentication header is sent. A key that is present goes out as given, even a
// blank one, so callers must leave blank keys out.
std::vector<HttpHeader> provider_request_headers(ProviderApiKind api_kind,
                                                 const std::optional<std::string>& api_key) {
    std::vector<HttpHeader> headers{{"Accept", "text/event-stream"}, {"Content-Type", "application/json"}};
    if (api_kind == ProviderApiKind::AnthropicMessages) {
        headers.push_back({"anthropic-version", "2023-06-01"});
        if (api_key) headers.push_back({"x-api-key", *api_key});
    } else if (api_key) {
        headers.push_back({"Authorization", "Bearer " + *api_key});
    }
    return headers;
}

// The request is taken by value, so clearing the sink does not touch the caller's copy.
Result<ProviderExchangeResponse> send_provider_probe_request(ProviderExchangeRequest request,
                                                             const ProviderExchangeOptions& options) {
    request.sink = nullptr;
    return send_provider_request(request, options);
}

// Retries 408, any 5xx, and 429 unless its body speaks of a used-up quota.
std::optional<std::chrono::milliseconds> retry_delay_for_status(
    unsigned status, std::string_view body, std::optional<std::uint64_t> retry_after_seconds,
    unsigned attempt_counter, const ProviderExchangeOptions& options) {
    bool retried = status == 408 || (status >= 500 && status <= 599);
    // Waiting a few seconds does not restore a quota. "Insufficient quota" is therefore final,
    // while "Rate limit exceeded" does not contain "quota" and is retried.
    if (status == 429) {
        const std::string lower = text::ascii_lower(body);
        const bool quota =
            lower.find("accountquotaexceeded") != std::string::npos ||
            (lower.find("quota") != std::string::npos &&
             (lower.find("exceeded") != std::string::npos || lower.find("exhausted") != std::string::npos ||
              lower.find("insufficient") != std::string::npos));
        retried = !quota;
    }
    if (!retried) return std::nullopt;
    if (!retry_after_seconds) return backoff(options, attempt_counter);
    // A longer wait is not shortened but given up: with a limit of 10 s, a value of 10 waits 10 s
    // and 11 ends the retries. A value of 0 retries at once.
    if (*retry_after_seconds > static_cast<std::uint64_t>(options.longest_retry_after.count()))
        return std::nullopt;
    return std::chrono::seconds(*retry_after_seconds);
}

std::optional<std::uint64_t> parse_retry_after_seconds(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    for (const char c : *value) {
        if (!((c >= ' ' && c <= '~') || c == '\t')) return std::nullopt;
    }
    std::string_view v = text::trim(*value);
    // One plus sign is accepted, so "+5" gives 5, while "+", "-5" and "1.5" give nothing.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t result = 0;
    for (const char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying: 18446744073709551615 still fits, and the same
        // number ending in 6 is rejected.
        if (result > (UINT64_MAX - digit) / 10) return std::nullopt;
        result = result * 10 + digit;
    }
    return result;
}

// A cancel during the wait ends it early and gives an error status; the caller then returns
// without another attempt.
Status wait_retry_delay(std::chrono::milliseconds delay, const GenerationCancelToken& cancel) {
    if (cancel.wait_for(delay)) return cancelled();
    return {};
}

// The client's own text is added only for the classes that the fixed advice does not explain, such
// as a refused request.
std::string describe_provider_network_error(HttpFailureClass failure, std::string_view client_error) {
    if (failure == HttpFailureClass::TimedOut) return std::string(kProviderTimeoutText);
    if (failure == HttpFailureClass::Connection || failure == HttpFailureClass::Request)
        return std::string(kProviderNetworkText);
    return std::string(kProviderNetworkText) + " Detail: " + std::string(client_error);
}

// The counts and the client's text appear only for a decoding failure. Every class besides that
// and a time-out reads as an interruption.
std::string describe_stream_read_error(HttpFailureClass failure, std::string_view client_error,
                                       std::size_t received_bytes, std::size_t delta_count) {
    if (failure == HttpFailureClass::TimedOut) return std::string(kProviderTimeoutText);
    if (failure == HttpFailureClass::Decoding) {
        return "Unable to decode provider response stream after receiving " + std::to_string(received_bytes) +
               " bytes and " + std::to_string(delta_count) + " text deltas: " + std::string(client_error);
    }
    return std::string(kProviderInterruptedText);
}

}  // namespace brackwen::provider
