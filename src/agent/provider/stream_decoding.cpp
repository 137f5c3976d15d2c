/*
 * Parses one event payload as JSON and reduces it to at most one delta: answer text, reasoning, or
 * the mark that a native tool call begins. For each API kind the tool-call test runs first and
 * wins over any text in the same event; after it the readers look for text in a fixed order of
 * places. Deltas with empty text are dropped at the end. When an accumulator is given, it receives
 * the whole parsed event before decoding, so it also sees events that give no delta.
 */
#include "agent/provider/stream_decoding.h"

#include "agent/provider/provider_dialect.h"
#include "agent/provider/reply_accumulator.h"
#include "base/json/json_access.h"
#include "base/json/json_text.h"

namespace brackwen::provider {

using Json = nlohmann::json;

namespace {

using json_access::member;
using json_access::string_member;

// The returned pointer refers into `event` and lives no longer than it. The emptiness test must
// come first, because indexing an empty const array is undefined.
const Json* first_choice(const Json& event) {
    const Json* choices = member(event, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return nullptr;
    return &(*choices)[0];
}

std::optional<std::string> member_value_text(const Json& value, std::string_view key) {
    const Json* m = member(value, key);
    if (!m) return std::nullopt;
    return extract_value_text(*m);
}

// Tells whether the "tool_calls" value amounts to a call, judged by its kind: numbers and booleans
// count whatever their value, while null, [], {} and "" do not.
bool tool_calls_count(const Json& holder) {
    const Json* calls = member(holder, "tool_calls");
    if (!calls) return false;
    switch (calls->type()) {
        case Json::value_t::boolean:
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return true;
        case Json::value_t::string:
        case Json::value_t::array:
        case Json::value_t::object:
            // nlohmann's empty() is false for every string, even "", so strings need their own
            // test.
            return !calls->empty() && !(calls->is_string() && calls->get_ref<const std::string&>().empty());
        default:
            return false;
    }
}

// The view points into `value`; a missing or non-string type gives an empty view, which equals
// none of the names it is compared with.
std::string_view type_of(const Json& value) {
    const std::string* t = string_member(value, "type");
    return t ? std::string_view(*t) : std::string_view();
}

}  // namespace

namespace {
// One counter per thread, so it needs no lock and parses on other threads do not disturb a
// difference taken here.
thread_local std::uint64_t payload_parses = 0;
}  // namespace

std::uint64_t stream_payload_parses() {
    return payload_parses;
}

Result<Json> parse_stream_payload(std::string_view payload) {
    // Counted before the attempt, so a payload that fails to parse is included.
    ++payload_parses;
    try {
        return json::parse_json_bounded(payload);
    } catch (const Json::exception& e) {
        return make_error(std::string(kStreamEventNotJson) + e.what());
    }
}

std::optional<std::string> extract_value_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (const std::string* t = string_member(value, "text")) return *t;
    if (const std::string* c = string_member(value, "content")) return *c;
    if (value.is_array()) {
        std::string joined;
        for (const auto& element : value) {
            if (const std::string* t = string_member(element, "text")) {
                joined += *t;
            } else if (const std::string* c = string_member(element, "content")) {
                joined += *c;
            }
        }
        // An array gives a string even when no element held text, so [] yields "" and not nothing.
        // For [{"text":"a"},{"content":"b"}] the result is "ab".
        return joined;
    }
    return std::nullopt;
}

// Takes the first place that yields a string: the delta's content, the message's content, then the
// choice's own text. An empty string also ends the search, so a delta with "content": "" hides a
// message beside it.
std::optional<std::string> extract_chat_text(const Json& event) {
    const Json* choice = first_choice(event);
    if (!choice) return std::nullopt;
    if (const Json* delta = member(*choice, "delta")) {
        if (auto t = member_value_text(*delta, "content")) return t;
    }
    if (const Json* message = member(*choice, "message")) {
        if (auto t = member_value_text(*message, "content")) return t;
    }
    if (const std::string* t = string_member(*choice, "text")) return *t;
    return std::nullopt;
}

std::optional<std::string> extract_chat_reasoning(const Json& event) {
    const Json* choice = first_choice(event);
    if (!choice) return std::nullopt;
    if (const Json* delta = member(*choice, "delta")) {
        if (auto t = member_value_text(*delta, "reasoning_content")) return t;
    }
    if (const Json* message = member(*choice, "message")) {
        if (auto t = member_value_text(*message, "reasoning_content")) return t;
    }
    return std::nullopt;
}

// Looks at every choice, unlike the text readers, which use the first one alone. A finish reason
// of "tool_calls" is enough by itself, even when that chunk carries no calls.
bool chat_event_has_tool_call(const Json& event) {
    const Json* choices = member(event, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return false;
    for (const auto& choice : *choices) {
        const std::string* finish = string_member(choice, "finish_reason");
        if (finish && *finish == "tool_calls") return true;
        if (const Json* delta = member(choice, "delta"); delta && tool_calls_count(*delta)) return true;
        if (const Json* message = member(choice, "message"); message && tool_calls_count(*message))
            return true;
    }
    return false;
}

bool responses_event_has_tool_call(const Json& event) {
    // A substring test on the event type, so "response.function_call_arguments.delta" matches. The
    // item's type below must match exactly, so an item of type "function_call_output" does not
    // count.
    if (type_of(event).find("function_call") != std::string_view::npos) return true;
    const Json* item = member(event, "item");
    const std::string* item_type = item ? string_member(*item, "type") : nullptr;
    return item_type && *item_type == "function_call";
}

std::optional<MessagesContentDelta> extract_messages_content_delta(const Json& event) {
    const std::string* type = string_member(event, "type");
    // Both accepted names are 19 characters long, so one length test rejects most other types
    // before any comparison.
    if (!type || type->size() != 19) return std::nullopt;
    const bool is_delta = *type == "content_block_delta";
    if (!is_delta && *type != "content_block_start") return std::nullopt;
    const Json* holder = member(event, is_delta ? "delta" : "content_block");
    if (!holder) return std::nullopt;
    const Json* found = member(*holder, "text");
    // "thinking" is tried only when there is no "text" member; a "text" that is present but not a
    // string gives nothing.
    if (!found) found = member(*holder, "thinking");
    if (!found || !found->is_string()) return std::nullopt;
    MessagesContentDelta out;
    out.text = found->get<std::string>();
    const std::string* holder_type = string_member(*holder, "type");
    if (is_delta) {
        // In a delta, either the type or the mere presence of a "thinking" member marks it as
        // thinking; a starting block is judged by its type alone.
        out.is_thinking =
            (holder_type && *holder_type == "thinking_delta") || member(*holder, "thinking") != nullptr;
    } else {
        out.is_thinking = holder_type && *holder_type == "thinking";
    }
    return out;
}

std::optional<StreamDelta> decode_stream_value(ProviderApiKind api_kind, const Json& event) {
    std::optional<StreamDelta> candidate;
    switch (api_kind) {
        case ProviderApiKind::OpenAiChat: {
            // A boundary returns at once with empty text, so it bypasses the final filter that
            // drops empty candidates.
            if (chat_event_has_tool_call(event))
                return StreamDelta{StreamDeltaKind::NativeActionBoundary, {}};
            // An empty reasoning text does not stop the search: a chunk that
            // carries "reasoning_content": "" beside its answer text would
            // otherwise lose that text.
            if (auto reasoning = extract_chat_reasoning(event); reasoning && !reasoning->empty()) {
                candidate = StreamDelta{StreamDeltaKind::Reasoning, std::move(*reasoning)};
            } else if (auto text = extract_chat_text(event)) {
                candidate = StreamDelta{StreamDeltaKind::Text, std::move(*text)};
            }
            break;
        }
        case ProviderApiKind::OpenAiResponses: {
            if (responses_event_has_tool_call(event))
                return StreamDelta{StreamDeltaKind::NativeActionBoundary, {}};
            const std::string* type = string_member(event, "type");
            // An event without a string type is also read as text if it has a string "delta". The
            // suffix is 18 characters long, so the size test lets no shorter type through.
            const bool text_event =
                !type || (type->size() >= 18 && std::string_view(*type).ends_with(".output_text.delta"));
            if (text_event) {
                if (const std::string* delta = string_member(event, "delta")) {
                    candidate = StreamDelta{StreamDeltaKind::Text, *delta};
                }
            }
            break;
        }
        case ProviderApiKind::AnthropicMessages: {
            if (type_of(event) == "content_block_start") {
                const Json* block = member(event, "content_block");
                if (block && type_of(*block) == "tool_use") {
                    return StreamDelta{StreamDeltaKind::NativeActionBoundary, {}};
                }
            }
            // Tool use can also arrive inside a whole message, so its content blocks are searched
            // before any text is taken.
            if (const Json* message = member(event, "message")) {
                const Json* content = member(*message, "content");
                if (content && content->is_array()) {
                    for (const auto& element : *content) {
                        if (type_of(element) == "tool_use") {
                            return StreamDelta{StreamDeltaKind::NativeActionBoundary, {}};
                        }
                    }
                }
            }
            if (auto piece = extract_messages_content_delta(event)) {
                candidate =
                    StreamDelta{piece->is_thinking ? StreamDeltaKind::Reasoning : StreamDeltaKind::Text,
                                std::move(piece->text)};
            }
            break;
        }
    }
    // An empty answer or reasoning text is no delta, so the sink is not called for it.
    if (candidate && candidate->text.empty()) return std::nullopt;
    return candidate;
}

Result<std::optional<StreamDelta>> decode_stream_event(ProviderApiKind api_kind, std::string_view payload,
                                                       ReplyAccumulator* reply) {
    auto parsed = parse_stream_payload(payload);
    if (!parsed) return std::move(parsed).error();
    // Folding comes after a successful parse, so a payload that is not JSON never reaches the
    // accumulator from here; the caller gets the error instead.
    if (reply) reply->fold(*parsed);
    return decode_stream_value(api_kind, *parsed);
}

}  // namespace brackwen::provider
