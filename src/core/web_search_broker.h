#pragma once

// The client of the web search broker: its health check, one search and the
// text block that carries the results to the model as untrusted material.
// Every request goes through the shared bounded fetch; nothing is kept
// between calls.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "base/unicode.h"
#include "core/broker_settings.h"
#include "protocol/provider_config.h"

namespace brackwen::core {

struct WebSearchBrokerResult {
    std::string title;
    std::string url;
    std::string snippet;
    std::optional<std::string> published_at;
    std::optional<std::string> source;
    bool operator==(const WebSearchBrokerResult&) const = default;
};

struct WebSearchBrokerError {
    std::string code;
    std::string message;
    bool operator==(const WebSearchBrokerError&) const = default;
};

struct WebSearchBrokerResponse {
    bool ok = false;
    std::optional<std::string> query;
    std::optional<std::string> provider;
    std::vector<WebSearchBrokerResult> results;
    std::optional<WebSearchBrokerError> error;
    bool operator==(const WebSearchBrokerResponse&) const = default;
};

// The reply of the settings panel's broker test.
struct WebSearchBrokerHealthResult {
    bool ok = false;
    std::string message;
};

// The broker's limits. The defaults are the product's figures; only tests
// shorten them.
struct WebSearchBrokerOptions {
    // From the call to the end of the health reply's head, connection included.
    std::chrono::milliseconds health_timeout{5000};
    // Until the search reply's head, and once more for its whole body.
    std::chrono::milliseconds search_timeout{15000};
    std::uint64_t body_cap = 2 * 1024 * 1024;
};

inline constexpr std::size_t kMaxWebSearchQueryChars = 500;
inline constexpr std::size_t kWebSearchBrokerMaxResults = 5;
inline constexpr std::size_t kWebSearchSnippetChars = 800;
inline constexpr std::size_t kWebSearchBlockChars = 6000;

// The text of a turn that received no usable search result.
inline constexpr std::string_view kNoWebSearchResultsZh = "本轮没有收到可用联网搜索结果，无法完成在线确认。";

// The broker can run a search now: enabled, with a search address.
inline bool web_search_broker_ready(const NormalizedWebSearchBrokerConfig& config) {
    return config.enabled && !config.search_url.empty();
}

// Why a search cannot run while the broker is not ready, in the run's
// language: it waits for the remote-agent sign-in, or it is not configured.
std::string_view web_search_not_ready_message(bool login_required, bool english);

// The health address of a search address: trailing "/" off, one trailing
// "/search" off, "/healthz" on.
std::string web_search_broker_health_url(std::string_view search_url);

// One GET to the broker's health path; every failure is an answer with ok false.
WebSearchBrokerHealthResult check_web_search_broker_health(
    const std::optional<protocol::AiWebSearchBrokerConfig>& config, const WebSearchBrokerOptions& options = {});

// The compact request body of a search, keys in alphabetical order.
std::string web_search_broker_request_body(std::string_view query, std::string_view locale);

// Reads the broker's answer; the failure is the reader's text with its line
// and column.
Result<WebSearchBrokerResponse> read_web_search_broker_response(std::string_view text);

// The message of a failed search from the broker's error record.
std::string web_search_broker_error_message(const std::optional<WebSearchBrokerError>& error);

// One POST to the search address. Fails with one message; a cancelled token
// wakes the transfer and fails with "AI generation cancelled".
Result<WebSearchBrokerResponse> run_web_search_broker_search(const NormalizedWebSearchBrokerConfig& config,
                                                             std::string_view query, std::string_view locale,
                                                             const CancellationToken& cancel,
                                                             const WebSearchBrokerOptions& options = {});

// The results block for the model: a header, at most five results, at most
// 6000 characters; the fixed no-results text for an empty list.
std::string format_web_search_results_for_model(std::span<const WebSearchBrokerResult> results);

// The prompt and the block joined by an empty line; a blank side yields the other.
std::string append_web_search_results(std::string_view prompt, std::string_view block);

// The first `count` Unicode scalar values of a UTF-8 text.
std::string truncate_to_chars(std::string_view text, std::size_t count);

// The number of Unicode scalar values of a UTF-8 text.
using brackwen::count_chars;

}  // namespace brackwen::core
