// The default codec's functions until the dialect readers land beside the
// body builders: payloads are checked to be JSON and give no delta, the
// whole response gives no text, the request summary is the redacted body.
#include <nlohmann/json.hpp>

#include "agent/provider/provider_codec.h"
#include "agent/provider/provider_text.h"
#include "agent/provider/redaction.h"

namespace brackwen::provider {

Result<std::optional<StreamDelta>> decode_stream_event(ProviderApiKind, std::string_view payload) {
    auto parsed = nlohmann::json::parse(payload, nullptr, false);
    if (parsed.is_discarded()) return make_error("Provider stream event is not valid JSON: syntax error");
    return std::optional<StreamDelta>{};
}

std::string summarize_request_for_log(std::string_view body, ProviderApiKind,
                                      const std::optional<std::string>& api_key) {
    return format_log_value(body, api_key);
}

Result<std::optional<std::string>> extract_response_text(ProviderApiKind, std::string_view) {
    return std::optional<std::string>{};
}

std::string preview_response_body(std::string_view body) {
    bool cut = false;
    std::string out(text::first_scalars(text::trim(body), 2000, &cut));
    if (cut) out += "...(truncated)";
    return out;
}

const ProviderCodec& default_provider_codec() {
    static const ProviderCodec codec{decode_stream_event, summarize_request_for_log, extract_response_text,
                                     preview_response_body};
    return codec;
}

}  // namespace brackwen::provider
