/*
 * Starts from the default provider dialect and replaces four of its hooks with lambdas, leaving
 * its other entries as they were. Stream payloads go through the decoding hook, which first
 * records them under the mutex and then turns them into at most one delta. The payload list is the
 * state shared between that hook and the accessors, so a test can read it or clear it between
 * exchanges.
 */
#include "test_codec.h"

#include <nlohmann/json.hpp>

#include "agent/provider/redaction.h"

namespace brackwen::provider::testing {

using json = nlohmann::json;

TestCodec::TestCodec() : codec_(default_provider_dialect()) {
    // The lambda holds a pointer to this object, so a copy of the dialect taken from codec() must
    // not outlive the TestCodec.
    codec_.decode_stream_event = [this](ProviderApiKind, std::string_view payload,
                                        ReplyAccumulator*) -> Result<std::optional<StreamDelta>> {
        {
            // Recording comes before parsing, so payloads that fail to parse are listed too. The
            // inner scope releases the lock before the decoding work.
            std::lock_guard lock(mutex_);
            payloads_.emplace_back(payload);
        }
        json v;
        try {
            v = json::parse(payload);
        } catch (const json::parse_error& e) {
            return make_error(std::string("Provider stream event is not valid JSON: ") + e.what());
        }
        if (!v.is_object()) return std::optional<StreamDelta>{};
        const auto text_at = [&](const json& j, const char* key) -> std::optional<std::string> {
            if (j.is_object() && j.contains(key) && j[key].is_string()) return j[key].get<std::string>();
            return std::nullopt;
        };
        // The first match wins: {"t":"x","b":true} gives a Text delta and no boundary. An empty
        // "t" still gives a delta.
        if (auto t = text_at(v, "t"))
            return std::optional<StreamDelta>(StreamDelta{StreamDeltaKind::Text, *t});
        if (auto r = text_at(v, "r"))
            return std::optional<StreamDelta>(StreamDelta{StreamDeltaKind::Reasoning, *r});
        // Presence alone counts here, so {"b":false} is a boundary as well.
        if (v.contains("b"))
            return std::optional<StreamDelta>(StreamDelta{StreamDeltaKind::NativeActionBoundary, ""});
        // Chat completions.
        if (v.contains("choices") && v["choices"].is_array() && !v["choices"].empty()) {
            const auto& delta = v["choices"][0].value("delta", json::object());
            // Empty content is passed over so that reasoning in the same chunk is still found:
            // {"content":"","reasoning_content":"x"} gives Reasoning "x".
            if (auto c = text_at(delta, "content"); c && !c->empty()) {
                return std::optional<StreamDelta>(StreamDelta{StreamDeltaKind::Text, *c});
            }
            if (auto r = text_at(delta, "reasoning_content")) {
                return std::optional<StreamDelta>(StreamDelta{StreamDeltaKind::Reasoning, *r});
            }
            return std::optional<StreamDelta>{};
        }
        const std::string type = v.value("type", std::string());
        if (type == "response.output_text.delta") {
            return std::optional<StreamDelta>(StreamDelta{StreamDeltaKind::Text, v.value("delta", "")});
        }
        if (type == "response.reasoning_summary_text.delta") {
            return std::optional<StreamDelta>(StreamDelta{StreamDeltaKind::Reasoning, v.value("delta", "")});
        }
        if (type == "content_block_delta" && v.contains("delta")) {
            const auto& d = v["delta"];
            if (auto t = text_at(d, "text"))
                return std::optional<StreamDelta>(StreamDelta{StreamDeltaKind::Text, *t});
            if (auto r = text_at(d, "thinking")) {
                return std::optional<StreamDelta>(StreamDelta{StreamDeltaKind::Reasoning, *r});
            }
        }
        return std::optional<StreamDelta>{};
    };
    codec_.summarize_request_for_log = [](std::string_view body, ProviderApiKind,
                                          const std::optional<std::string>& key) {
        return format_log_value(body, key);
    };
    codec_.whole_response_text = [this](const ReplyAccumulator&) -> Result<std::optional<std::string>> {
        // whole_text is read when the hook runs, so a test may set it after construction.
        if (whole_text.empty()) return std::optional<std::string>{};
        return std::optional<std::string>(whole_text);
    };
    codec_.preview_response_body = [](std::string_view body) { return preview_response_body(body); };
}

std::vector<std::string> TestCodec::payloads() const {
    // The copy is made under the lock, so the caller's list does not change as more payloads
    // arrive.
    std::lock_guard lock(mutex_);
    return payloads_;
}

void TestCodec::clear() {
    std::lock_guard lock(mutex_);
    payloads_.clear();
}

}  // namespace brackwen::provider::testing
