/*
 * Collects what a turn needs from a reply, event by event, into separate parts that fail
 * independently. Call errors and text errors are kept apart, so a failed call assembly still
 * leaves text, reasoning and usage readable. Events are folded first and the results are read
 * afterwards; a complete body goes through the same steps.
 */
#include "agent/provider/reply_accumulator.h"

#include <utility>

#include "agent/provider/provider_text.h"
#include "agent/provider/sse_framing.h"
#include "agent/provider/stream_decoding.h"

namespace brackwen::provider {

ReplyAccumulator::ReplyAccumulator(ProviderApiKind api_kind) : api_kind_(api_kind), calls_(api_kind) {}

void ReplyAccumulator::reset() {
    *this = ReplyAccumulator(api_kind_);
}

void ReplyAccumulator::fold(const nlohmann::json& event) {
    ++events_;
    // After the first failure the assembler gets no more events, so the first error is the one
    // reported.
    if (!calls_error_) {
        if (auto s = calls_.visit(event); !s) calls_error_ = std::move(s).error();
    }
    if (api_kind_ == ProviderApiKind::AnthropicMessages) thinking_.visit(event);
    if (!text_dropped_) fold_response_text(text_, api_kind_, event);
    if (api_kind_ == ProviderApiKind::OpenAiChat) fold_chat_reasoning(reasoning_, event);
    // A later usage figure replaces an earlier one, while an event without usage leaves it alone.
    if (auto usage = event_usage_tokens(api_kind_, event)) usage_ = usage;
    if (!tool_call_signal_) tool_call_signal_ = event_signals_tool_call(api_kind_, event);
}

// Does not raise the event count, and keeps any earlier error.
void ReplyAccumulator::fold_unparsed(const Error& error) {
    if (!calls_error_) calls_error_ = error;
    if (!text_error_) text_error_ = error;
}

void ReplyAccumulator::drop_response_text() {
    text_dropped_ = true;
    text_ = TextAccumulation();
}

// A failure of the final assembly is stored too, so asking again returns the same error.
Result<NativeToolCallSet> ReplyAccumulator::take_native_tool_calls() {
    if (calls_error_) return *calls_error_;
    auto set = calls_.finish();
    if (!set) {
        calls_error_ = set.error();
        return set;
    }
    if (api_kind_ == ProviderApiKind::AnthropicMessages) set->provider_thinking_blocks = thinking_.finish();
    return set;
}

namespace {

std::optional<std::string> unless_blank(const TextAccumulation& accumulation) {
    if (text::trim(accumulation.text()).empty()) return std::nullopt;
    return accumulation.text();
}

}  // namespace

std::optional<std::string> ReplyAccumulator::chat_reasoning() const {
    return unless_blank(reasoning_);
}

// An unparsed payload outranks gathered text; blank text counts as none.
Result<std::optional<std::string>> ReplyAccumulator::response_text() const {
    if (text_error_) return *text_error_;
    return unless_blank(text_);
}

// The tool call reason comes first, because such a reply also has a nonzero event count.
std::string ReplyAccumulator::explain_missing_text() const {
    if (tool_call_signal_) return std::string(kToolCallWithoutTextText);
    if (events_ > 0) return std::string(kOnlyNonTextEventsText);
    return std::string(kNoAssistantTextText);
}

ReplyAccumulator read_reply_body(ProviderApiKind api_kind, std::string_view body) {
    ReplyAccumulator reply(api_kind);
    for (const auto payload : sse_data_payloads(body)) {
        if (payload == "[DONE]") continue;
        auto event = parse_stream_payload(payload);
        if (event) {
            reply.fold(*event);
        } else {
            // Reading goes on after a bad payload, so later usage and reasoning are still folded.
            reply.fold_unparsed(event.error());
        }
    }
    return reply;
}

}  // namespace brackwen::provider
