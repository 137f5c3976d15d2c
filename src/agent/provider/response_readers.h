#pragma once

// What one response event gives besides its live delta: a piece of the whole
// assistant text (used when no delta arrived), the chat reasoning, the input
// token usage, and whether it signals a tool call. The reply accumulator
// folds each event through these once; the body readers below fold every
// payload of a complete body the same way.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent/provider/provider_types.h"
#include "base/result.h"

namespace brackwen::provider {

// The joined text of a response's pieces, kept as it grows (never re-joined).
//
// A piece cut from a delta event is an increment: it is appended, unless it
// begins with the whole text so far and is longer, which is a growing
// snapshot and replaces the text. A piece that repeats text already there
// (". ", " the") is a real increment and stays.
//
// A whole-text piece (a done event, a finished item, a whole body) repeats
// what the deltas or earlier copies already gave: it is dropped when the
// text contains it, replaces the text when it contains the text, and is
// appended otherwise.
class TextAccumulation {
  public:
    void append_delta(std::string_view piece);
    void append_whole(std::string_view piece);
    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }

  private:
    std::string text_;
};

enum class StreamPieceSource { Delta, Whole };
void append_stream_piece(TextAccumulation& accumulation, std::string_view piece, StreamPieceSource source);

// The text of one responses output item, and of an output list.
std::optional<std::string> extract_output_item_text(const nlohmann::json& item);
std::optional<std::string> extract_output_items_text(const nlohmann::json& items);

// Folds the text piece of one event into the whole text.
void fold_response_text(TextAccumulation& accumulation, ProviderApiKind api_kind, const nlohmann::json& event);
// Folds the reasoning piece of one chat completions event.
void fold_chat_reasoning(TextAccumulation& accumulation, const nlohmann::json& event);

// The assistant text of a complete response, or nothing when it is blank, or
// the not-JSON error.
Result<std::optional<std::string>> extract_response_text(ProviderApiKind api_kind,
                                                         std::string_view response_text);

// The whole reasoning text of a chat completions response, when not blank.
std::optional<std::string> collect_chat_reasoning_content(std::string_view response_text);

// A JSON integer from 0 to 2^64-1, or a trimmed string of digits with an
// optional leading "+" that fits in 64 bits.
std::optional<std::uint64_t> read_usage_count(const nlohmann::json& usage, std::string_view key);

// The non-zero input token count one event reports.
std::optional<std::uint64_t> event_usage_tokens(ProviderApiKind api_kind, const nlohmann::json& event);

// The last non-zero input token count the provider reported.
std::optional<std::uint64_t> extract_usage_tokens(ProviderApiKind api_kind, std::string_view response_text);

// The wider tool-call test: also server tool use and "tool_use" stop reasons.
bool event_signals_tool_call(ProviderApiKind api_kind, const nlohmann::json& event);

// One of the three fixed reasons for a turn without assistant text.
std::string explain_missing_assistant_text(ProviderApiKind api_kind, std::string_view response_text);

// Its three texts: the reply asked for a tool call, carried only other
// events, or carried nothing at all.
inline constexpr std::string_view kToolCallWithoutTextText =
    "Provider returned a tool call but no assistant text. This endpoint expects the client to run the provider tool call and send the tool result back; Brackwen does not support that provider tool-call loop yet. Use a Responses endpoint/model with server-side web search, or choose a model that answers without provider tool calls.";
inline constexpr std::string_view kOnlyNonTextEventsText =
    "Provider stream completed with only non-text events and no assistant text. The selected endpoint or model may not be compatible with Brackwen's streaming parser.";
inline constexpr std::string_view kNoAssistantTextText = "Provider response did not include assistant text";

}  // namespace brackwen::provider
