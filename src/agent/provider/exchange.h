#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/provider/http_support.h"
#include "agent/provider/provider_dialect.h"
#include "agent/provider/provider_types.h"
#include "agent/provider/reply_accumulator.h"
#include "base/cancel.h"
#include "base/result.h"

namespace brackwen::provider {

// The fixed values of the exchange. Only tests change them.
struct ProviderExchangeOptions {
    std::chrono::milliseconds connect_timeout{30000};
    // The longest wait for the response head or for the next piece of body.
    std::chrono::milliseconds read_timeout{300000};
    unsigned max_retries = 2;
    std::chrono::milliseconds base_retry_delay{800};
    std::chrono::seconds longest_retry_after{10};
    // Past this many body bytes the read fails.
    std::uint64_t body_cap = 64ULL * 1024 * 1024;
    // A CA file trusted besides the system store.
    std::string extra_ca_file;
    // The dialect table; the default one when null.
    const ProviderDialect* dialect = nullptr;
};

struct ProviderExchangeRequest {
    std::string_view body;
    // When not empty, the body instead of `body`: pieces written one after
    // the other as the request goes out, never joined.
    std::span<const std::string_view> body_pieces;
    // The request summary of the started line when the caller has it
    // already; else the dialect writes it from the body text.
    std::optional<std::string> summary;
    std::string_view model;
    std::string_view url;
    // Passed only when present and not blank after trimming, then untrimmed.
    std::optional<std::string> api_key;
    std::optional<std::string> session_id;
    std::optional<std::string> message_id;
    ProviderApiKind api_kind = ProviderApiKind::OpenAiChat;
    // The turn loop's sink; null for the tool transport probe.
    StreamSink* sink = nullptr;
    GenerationCancelToken cancel;
};

struct ProviderExchangeResponse {
    // Every body byte of a success status; the last error body otherwise.
    std::string body;
    std::uint16_t status = 0;
    // The visible answer texts the sink returned, in arrival order.
    std::vector<std::string> text_deltas;
    // Everything else the success body said, each event read once.
    ReplyAccumulator reply;
    // The HTTP version of the last response, as libcurl reports it (2 for
    // HTTP/2, 1 for HTTP/1.x).
    int http_major_version = 0;
};

// The streaming POST of one agent turn: retries transient failures, feeds
// every complete event to the sink as it arrives, and returns the whole
// response, or one message.
Result<ProviderExchangeResponse> send_provider_request(const ProviderExchangeRequest& request,
                                                       const ProviderExchangeOptions& options = {});

// The same exchange without a sink: events are only decoded, to fail early.
Result<ProviderExchangeResponse> send_provider_probe_request(ProviderExchangeRequest request,
                                                             const ProviderExchangeOptions& options = {});

// The request headers of a dialect, in the order they are sent.
std::vector<HttpHeader> provider_request_headers(ProviderApiKind api_kind,
                                                 const std::optional<std::string>& api_key);

// The delay before the next attempt after an error status, or nothing when
// the status is not retried.
std::optional<std::chrono::milliseconds> retry_delay_for_status(
    unsigned status, std::string_view body, std::optional<std::uint64_t> retry_after_seconds,
    unsigned attempt_counter, const ProviderExchangeOptions& options = {});

// Whole seconds of a Retry-After value; nothing for a date or anything else.
std::optional<std::uint64_t> parse_retry_after_seconds(std::optional<std::string_view> value);

// Waits the delay unless the token is cancelled first.
Status wait_retry_delay(std::chrono::milliseconds delay, const GenerationCancelToken& cancel);

inline constexpr std::string_view kProviderTimeoutText =
    "Provider connection timed out. Check your network or proxy, then retry.";
inline constexpr std::string_view kProviderInterruptedText =
    "Provider response stream was interrupted. Check your network or proxy, then retry.";
inline constexpr std::string_view kProviderNetworkText =
    "Provider network request failed. Check your network, proxy, and provider Base URL, then retry.";

// The user texts of a failed send and of a failed body read.
std::string describe_provider_network_error(HttpFailureClass failure, std::string_view client_error);
std::string describe_stream_read_error(HttpFailureClass failure, std::string_view client_error,
                                       std::size_t received_bytes, std::size_t delta_count);

}  // namespace brackwen::provider
