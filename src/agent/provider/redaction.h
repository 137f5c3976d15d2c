#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/provider/provider_types.h"

namespace brackwen::provider {

// Replaces secrets in a text by "[redacted]": every occurrence of the API key
// (when given and not empty), the token after every "bearer " (any letter
// case) and the value after every "x-api-key" (any letter case).
std::string redact_provider_secrets(std::string_view text, const std::optional<std::string>& api_key);

// A redacted value cut to 4000 characters ("...[truncated]" when cut) and
// written as a JSON string literal; characters other than quotes,
// backslashes and controls are written unchanged.
std::string format_log_value(std::string_view text, const std::optional<std::string>& api_key);

// The responsePreview of the completed line: the joined text deltas when
// they hold more than white space, else the whole response text.
std::string build_response_preview(std::string_view response_text,
                                   const std::vector<std::string>& text_deltas,
                                   const std::optional<std::string>& api_key);

// The session or message label: the trimmed id, or "-".
std::string provider_log_label(const std::optional<std::string>& id);

// What every line of one exchange repeats.
struct ProviderLogContext {
    std::string session_label;
    std::string message_label;
    ProviderApiKind api_kind = ProviderApiKind::OpenAiChat;
    std::string model;
    std::string url;
};

// The texts of the exchange's log lines.
std::string provider_started_line(const ProviderLogContext& c, std::size_t body_bytes,
                                  std::string_view request_preview);
std::string provider_request_failed_line(const ProviderLogContext& c, unsigned attempt,
                                         std::string_view error);
std::string provider_returned_http_line(const ProviderLogContext& c, unsigned status, unsigned attempt,
                                        std::string_view body_preview);
std::string provider_retry_line(const ProviderLogContext& c, unsigned failed_attempt,
                                std::chrono::milliseconds delay, std::string_view reason);
std::string provider_body_read_failed_line(std::string_view error);
std::string provider_stream_read_failed_line(std::size_t response_bytes, std::size_t deltas,
                                             std::string_view error);
std::string provider_completed_line(const ProviderLogContext& c, std::size_t response_bytes,
                                    std::size_t deltas, std::string_view response_preview);

// Writes the retry scheduled line (WARN).
void log_provider_retry(const ProviderLogContext& c, unsigned failed_attempt, std::chrono::milliseconds delay,
                        std::string_view reason);

}  // namespace brackwen::provider
