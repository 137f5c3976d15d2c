#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/provider/provider_types.h"
#include "base/result.h"

namespace brackwen::provider {

// The dialect-specific readers and writers the exchange calls. The real ones
// (stream event decoding, request summary, whole-response reading) live with
// the body builders; the exchange reaches them only through this table so
// that its own tests can run with a small codec of their own.
struct ProviderCodec {
    // One event payload to at most one delta, or "Provider stream event is
    // not valid JSON: ..." when the payload is not JSON.
    std::function<Result<std::optional<StreamDelta>>(ProviderApiKind, std::string_view payload)>
        decode_stream_event;
    // The requestPreview of the started line (a JSON string literal).
    std::function<std::string(std::string_view body, ProviderApiKind,
                              const std::optional<std::string>& api_key)>
        summarize_request_for_log;
    // The assistant text of a complete response, when it has one.
    std::function<Result<std::optional<std::string>>(ProviderApiKind, std::string_view response_text)>
        extract_response_text;
    // The body field of the returned-HTTP line: trimmed, at most 2000
    // characters, "...(truncated)" when cut.
    std::function<std::string(std::string_view body)> preview_response_body;
};

// The codec the exchange uses unless its options name another.
const ProviderCodec& default_provider_codec();

// The functions behind the default codec.
Result<std::optional<StreamDelta>> decode_stream_event(ProviderApiKind api_kind, std::string_view payload);
std::string summarize_request_for_log(std::string_view body, ProviderApiKind api_kind,
                                      const std::optional<std::string>& api_key);
Result<std::optional<std::string>> extract_response_text(ProviderApiKind api_kind,
                                                         std::string_view response_text);
std::string preview_response_body(std::string_view body);

}  // namespace brackwen::provider
