#pragma once

// Decoding of one streamed event payload into answer text, reasoning or a
// native tool-call boundary, and the small lenient readers that pick text,
// reasoning and tool-call signals out of one dialect's JSON. The readers
// never fail: a missing key or a value of another kind gives nothing.
//
// The decoder produces raw deltas only; splitting inline thinking tags out of
// answer text, and ignoring every delta after a boundary, is the stream
// sink's work.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent/provider/provider_types.h"
#include "base/result.h"

namespace brackwen::provider {

// "Provider stream event is not valid JSON: " and the reader's message.
inline constexpr std::string_view kStreamEventNotJson = "Provider stream event is not valid JSON: ";

// Parses one payload; on failure the error is the text above. Every parse of
// a provider event goes through here.
Result<nlohmann::json> parse_stream_payload(std::string_view payload);
// How many payloads this thread has parsed so far; a turn parses each event
// once, which tests check by the difference.
std::uint64_t stream_payload_parses();

// A string, else its `text` string, else its `content` string, else (for an
// array) the joined `text`/`content` strings of its elements, else nothing.
std::optional<std::string> extract_value_text(const nlohmann::json& value);

std::optional<std::string> extract_chat_text(const nlohmann::json& event);
std::optional<std::string> extract_chat_reasoning(const nlohmann::json& event);
bool chat_event_has_tool_call(const nlohmann::json& event);
bool responses_event_has_tool_call(const nlohmann::json& event);

struct MessagesContentDelta {
    bool is_thinking = false;
    std::string text;  // may be empty
};
// Text or thinking of a "content_block_delta" or "content_block_start".
std::optional<MessagesContentDelta> extract_messages_content_delta(const nlohmann::json& event);

// The delta of one parsed payload (no parse step, no error).
std::optional<StreamDelta> decode_stream_value(ProviderApiKind api_kind, const nlohmann::json& event);

// decode_stream_event (declared with the dialect table) parses, folds the event into
// the reply accumulator when given one, then decodes. A chat
// chunk whose `reasoning_content` is the empty string falls through to its
// answer text, so that text is never lost.

}  // namespace brackwen::provider
