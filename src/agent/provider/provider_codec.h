#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent/provider/provider_types.h"
#include "base/result.h"

namespace brackwen::provider {

class ReplyAccumulator;

// The dialect-specific readers and writers the exchange calls. The real ones
// (stream event decoding, request summary, whole-response text) live with
// the body builders; the exchange reaches them only through this table so
// that its own tests can run with a small codec of their own.
struct ProviderCodec {
    // One event payload to at most one delta, or "Provider stream event is
    // not valid JSON: ..." when the payload is not JSON. The payload is
    // parsed once; the parsed event is folded into `reply` when one is given.
    std::function<Result<std::optional<StreamDelta>>(ProviderApiKind, std::string_view payload,
                                                     ReplyAccumulator* reply)>
        decode_stream_event;
    // The requestPreview of the started line (a JSON string literal).
    std::function<std::string(std::string_view body, ProviderApiKind,
                              const std::optional<std::string>& api_key)>
        summarize_request_for_log;
    // The assistant text of a reply that streamed no delta, from what was
    // folded of it.
    std::function<Result<std::optional<std::string>>(const ReplyAccumulator& reply)> whole_response_text;
    // The body field of the returned-HTTP line: trimmed, at most 2000
    // characters, "...(truncated)" when cut.
    std::function<std::string(std::string_view body)> preview_response_body;
};

// The codec the exchange uses unless its options name another.
const ProviderCodec& default_provider_codec();

// The functions behind the default codec.
Result<std::optional<StreamDelta>> decode_stream_event(ProviderApiKind api_kind, std::string_view payload,
                                                       ReplyAccumulator* reply = nullptr);
std::string summarize_request_for_log(std::string_view body, ProviderApiKind api_kind,
                                      const std::optional<std::string>& api_key);
// The same summary from the body value itself, before it is written.
std::string summarize_request_value_for_log(const nlohmann::json& body, ProviderApiKind api_kind,
                                      const std::optional<std::string>& api_key);
std::string preview_response_body(std::string_view body);

}  // namespace brackwen::provider
