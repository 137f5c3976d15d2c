/*
 * Takes from one parsed provider event, in any of three API dialects, the answer text, the chat
 * reasoning, the input token count and the sign of a tool call. For text, response_piece finds the
 * piece and marks it as an increment or a whole text; append_stream_piece then picks the matching
 * merge rule of TextAccumulation. That accumulation is the state carried between events, and its
 * result depends on folding them in arrival order. Functions that take a complete body as a string
 * parse nothing themselves: they hand it to read_reply_body and ask its result.
 */
#include "agent/provider/response_readers.h"

#include <limits>

#include "agent/provider/provider_text.h"
#include "agent/provider/reply_accumulator.h"
#include "agent/provider/stream_decoding.h"
#include "base/json/json_access.h"

namespace brackwen::provider {

using Json = nlohmann::json;

namespace {

using json_access::member;
using json_access::string_member_is;

// Copies the string out of the event, so callers may move the result into a ResponsePiece while
// the event stays unchanged.
std::optional<std::string> string_member(const Json& value, std::string_view key) {
    const std::string* s = json_access::string_member(value, key);
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

// The piece of one payload and whether it is an increment (a delta event)
// or a whole text.
struct ResponsePiece {
    std::string text;
    // Branches that set just the text rely on this default: their pieces then merge by the
    // whole-text rule and cannot double what the deltas already gave.
    StreamPieceSource source = StreamPieceSource::Whole;
};

std::optional<ResponsePiece> response_piece(ProviderApiKind api_kind, const Json& event) {
    switch (api_kind) {
        case ProviderApiKind::OpenAiChat: {
            auto t = extract_chat_text(event);
            if (!t) return std::nullopt;
            // A chunk's `delta` is an increment; a `message` or `text` is the
            // whole answer of a non-streamed body.
            const Json* choices = member(event, "choices");
            // Indexing a const array out of range is undefined in nlohmann::json, so the array and
            // empty tests must come before [0]. Without a first choice, delta stays null and the
            // piece counts as whole.
            const Json* delta = choices && choices->is_array() && !choices->empty()
                                    ? member((*choices)[0], "delta")
                                    : nullptr;
            // The member test guards at(), which throws on a missing key. A delta whose content
            // gives no text does not count as the source either: the text in t was then found
            // elsewhere, so it is merged as a whole text.
            const bool from_delta =
                delta && member(*delta, "content") && extract_value_text(delta->at("content"));
            return ResponsePiece{std::move(*t),
                                 from_delta ? StreamPieceSource::Delta : StreamPieceSource::Whole};
        }
        case ProviderApiKind::OpenAiResponses: {
            // The done events of a reasoning summary hold their text under
            // the same keys as the answer's; that text is not the answer.
            if (auto type = string_member(event, "type");
                type && type->find(".reasoning") != std::string::npos) {
                return std::nullopt;
            }
            // From here on the first place that gives text wins, from the event's own strings down
            // to the output lists, and each piece is whole. A string under `delta` is not looked
            // at, so an event carrying nothing else gives no piece here.
            if (auto t = string_member(event, "text")) return ResponsePiece{std::move(*t)};
            if (auto t = string_member(event, "output_text")) return ResponsePiece{std::move(*t)};
            if (const Json* part = member(event, "part")) {
                if (auto t = extract_value_text(*part)) return ResponsePiece{std::move(*t)};
            }
            if (const Json* item = member(event, "item")) {
                if (auto t = extract_output_item_text(*item)) return ResponsePiece{std::move(*t)};
            }
            if (const Json* response = member(event, "response")) {
                if (const Json* output = member(*response, "output")) {
                    // For an array without any text this yields an empty string, not nullopt, so
                    // the search ends here with an empty piece, which fold_response_text then
                    // drops.
                    if (auto t = extract_output_items_text(*output)) return ResponsePiece{std::move(*t)};
                }
            }
            if (const Json* output = member(event, "output")) {
                if (auto t = extract_output_items_text(*output)) return ResponsePiece{std::move(*t)};
            }
            return std::nullopt;
        }
        case ProviderApiKind::AnthropicMessages: {
            // Thinking text must not enter the answer through this path. Among the other pieces,
            // those of a content_block_delta event are increments; text found in another event
            // type is merged as whole.
            if (auto piece = extract_messages_content_delta(event); piece && !piece->is_thinking) {
                const bool from_delta = string_member_is(event, "type", "content_block_delta");
                return ResponsePiece{std::move(piece->text),
                                     from_delta ? StreamPieceSource::Delta : StreamPieceSource::Whole};
            }
            // Fallbacks for events that gave no answer piece above. The first key with text wins,
            // and the piece is whole even when it comes from `delta`.
            for (const char* key : {"delta", "content_block", "content"}) {
                if (const Json* m = member(event, key)) {
                    if (auto t = extract_value_text(*m)) return ResponsePiece{std::move(*t)};
                }
            }
            if (const Json* message = member(event, "message")) {
                if (const Json* content = member(*message, "content")) {
                    if (auto t = extract_value_text(*content)) return ResponsePiece{std::move(*t)};
                }
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

// With "Hel" held, the piece "Hello" is longer and starts with it, so the text becomes "Hello"
// rather than "HelHello". A second "Hel" is not longer, so it is appended and gives "HelHel".
void TextAccumulation::append_delta(std::string_view piece) {
    if (piece.empty()) return;
    if (piece.size() > text_.size() && piece.starts_with(text_)) {
        text_.assign(piece);
        return;
    }
    text_ += piece;
}

void TextAccumulation::append_whole(std::string_view piece) {
    if (piece.empty()) return;
    if (text_.empty()) {
        text_.assign(piece);
        return;
    }
    // The match may be anywhere, not just at the end. With "Hello" held, "ell" is dropped, "Hello
    // world" replaces the text by the next test, and "Bye" matches neither and gives "HelloBye",
    // with no separator added.
    if (text_.find(piece) != std::string::npos) return;
    if (piece.find(text_) != std::string_view::npos) {
        text_.assign(piece);
        return;
    }
    text_ += piece;
}

void append_stream_piece(TextAccumulation& accumulation, std::string_view piece, StreamPieceSource source) {
    if (source == StreamPieceSource::Delta) {
        accumulation.append_delta(piece);
    } else {
        accumulation.append_whole(piece);
    }
}

// `content` has priority, but one that gives no text does not end the search: the item's own
// strings are tried next.
std::optional<std::string> extract_output_item_text(const Json& item) {
    if (const Json* content = member(item, "content")) {
        if (auto t = extract_value_text(*content)) return t;
    }
    if (auto t = string_member(item, "text")) return t;
    if (auto t = string_member(item, "output_text")) return t;
    return std::nullopt;
}

// Nullopt means the value is no array; an array in which no item has text gives an empty string.
// Texts are joined in list order without a separator.
std::optional<std::string> extract_output_items_text(const Json& items) {
    if (!items.is_array()) return std::nullopt;
    std::string joined;
    for (const auto& item : items) {
        if (auto t = extract_output_item_text(item)) joined += *t;
    }
    return joined;
}

void fold_response_text(TextAccumulation& accumulation, ProviderApiKind api_kind, const Json& event) {
    if (auto piece = response_piece(api_kind, event); piece && !piece->text.empty()) {
        append_stream_piece(accumulation, piece->text, piece->source);
    }
}

void fold_chat_reasoning(TextAccumulation& accumulation, const Json& event) {
    auto reasoning = extract_chat_reasoning(event);
    if (!reasoning || reasoning->empty()) return;
    // Unlike response_piece, this does not check `choices` itself. It relies on the reasoning
    // found above having come from the first choice, so the early return must stay ahead of it.
    const Json* choice = &event.at("choices")[0];
    const Json* delta = member(*choice, "delta");
    // As for the answer text, the piece is an increment when the delta itself yields reasoning;
    // otherwise it is merged as a whole text.
    const bool from_delta =
        delta && member(*delta, "reasoning_content") && extract_value_text(delta->at("reasoning_content"));
    append_stream_piece(accumulation, *reasoning, from_delta ? StreamPieceSource::Delta : StreamPieceSource::Whole);
}

Result<std::optional<std::string>> extract_response_text(ProviderApiKind api_kind,
                                                         std::string_view response_text) {
    return read_reply_body(api_kind, response_text).response_text();
}

std::optional<std::string> collect_chat_reasoning_content(std::string_view response_text) {
    return read_reply_body(ProviderApiKind::OpenAiChat, response_text).chat_reasoning();
}

std::optional<std::uint64_t> read_usage_count(const Json& usage, std::string_view key) {
    const Json* value = member(usage, key);
    if (!value) return std::nullopt;
    // The unsigned test must come first: is_number_integer is also true for unsigned values, and
    // reading one above 2^63-1 as int64 would make it negative and lose a valid count.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        const auto v = value->get<std::int64_t>();
        if (v < 0) return std::nullopt;
        return static_cast<std::uint64_t>(v);
    }
    // Floating point numbers, booleans, null, arrays and objects end here without a count.
    if (!value->is_string()) return std::nullopt;
    std::string_view digits = text::trim(value->get_ref<const std::string&>());
    // One sign is removed, so "+12" reads as 12, while "++12" fails at the digit test and a lone
    // "+" is left empty and gives nothing.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t out = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With out at 1844674407370955161, the digit 5
        // passes and gives exactly 2^64-1, while the digit 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (out > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        out = out * 10 + d;
    }
    return out;
}

std::optional<std::uint64_t> event_usage_tokens(ProviderApiKind api_kind, const Json& event) {
    const char* holder_key = api_kind == ProviderApiKind::AnthropicMessages ? "message" : "response";
    const Json* usage = nullptr;
    if (const Json* holder = member(event, holder_key)) usage = member(*holder, "usage");
    // The top-level `usage` is tried when the holder has none. A nested one that is present but
    // holds no readable count does not lead back here.
    if (!usage) usage = member(event, "usage");
    if (!usage) return std::nullopt;
    std::optional<std::uint64_t> count;
    switch (api_kind) {
        case ProviderApiKind::OpenAiChat:
            count = read_usage_count(*usage, "prompt_tokens");
            // The second key is read when the first is missing or unreadable. A readable 0 stops
            // the search, and the final test then turns it into no count.
            if (!count) count = read_usage_count(*usage, "input_tokens");
            break;
        case ProviderApiKind::OpenAiResponses:
            count = read_usage_count(*usage, "input_tokens");
            if (!count) count = read_usage_count(*usage, "prompt_tokens");
            break;
        case ProviderApiKind::AnthropicMessages:
            // The input count is the sum of the parts that can be read: 10, 200 and 3000 give
            // 3210. A missing part is skipped, count stays unset if none is readable, and a sum
            // past 64 bits stops at the maximum instead of wrapping to a small number.
            for (const char* key : {"input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"}) {
                if (auto part = read_usage_count(*usage, key)) {
                    const std::uint64_t sum = count.value_or(0);
                    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - sum;
                    count = *part > room ? std::numeric_limits<std::uint64_t>::max() : sum + *part;
                }
            }
            break;
    }
    // Zero is reported like a missing count, so callers need not tell the two apart.
    if (count && *count != 0) return count;
    return std::nullopt;
}

std::optional<std::uint64_t> extract_usage_tokens(ProviderApiKind api_kind, std::string_view response_text) {
    return read_reply_body(api_kind, response_text).usage_tokens();
}

bool event_signals_tool_call(ProviderApiKind api_kind, const Json& event) {
    switch (api_kind) {
        case ProviderApiKind::OpenAiChat:
            return chat_event_has_tool_call(event);
        case ProviderApiKind::OpenAiResponses:
            return responses_event_has_tool_call(event);
        case ProviderApiKind::AnthropicMessages: {
            // A tool call can show in three places: the start of a tool block, the stop reason in
            // an event's `delta`, or the stop reason in its `message`. One hit is enough.
            if (string_member_is(event, "type", "content_block_start")) {
                if (const Json* block = member(event, "content_block")) {
                    if (string_member_is(*block, "type", "tool_use") ||
                        string_member_is(*block, "type", "server_tool_use")) {
                        return true;
                    }
                }
            }
            if (const Json* delta = member(event, "delta");
                delta && string_member_is(*delta, "stop_reason", "tool_use")) {
                return true;
            }
            const Json* message = member(event, "message");
            return message && string_member_is(*message, "stop_reason", "tool_use");
        }
    }
    return false;
}

std::string explain_missing_assistant_text(ProviderApiKind api_kind, std::string_view response_text) {
    return read_reply_body(api_kind, response_text).explain_missing_text();
}

std::string preview_response_body(std::string_view body) {
    bool cut = false;
    // Trimming comes first so that outer blanks do not use up the limit. The marker is added after
    // the cut, so a shortened preview is longer than the limit by the marker's length.
    std::string out(text::first_scalars(text::trim(body), 2000, &cut));
    if (cut) out += "...(truncated)";
    return out;
}

}  // namespace brackwen::provider
