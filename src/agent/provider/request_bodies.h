#pragma once

// The request bodies of one provider turn in the three dialects, and the
// conversation replay inside them. Every function here is pure and cannot
// fail: each input gives a body, and whether the provider accepts it is
// found out by the exchange. Bodies are nlohmann values, whose objects keep
// their members in ascending byte order of the keys, which is the order in
// which they are written.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/provider/body_pieces.h"
#include "agent/provider/model_turn.h"
#include "protocol/context_payload.h"
#include "protocol/history.h"

namespace brackwen::provider {

using Json = nlohmann::json;
using protocol::AiConversationHistoryMessage;
using protocol::AiImageAttachment;

// The switches of one send that the builders take beside the model turn:
// they are not part of the request but of how this body goes out.
struct BodyOptions {
    // False exactly when the turn is sent without tool declarations; then
    // runtime history entries are replayed as plain messages.
    bool tools_declared = false;
    bool provider_web_search = false;
    // When given, each image's data is held by reference (a marker in the
    // value) instead of being copied into the body.
    BodyPieces* image_data = nullptr;
};

// The reply-language directives of the user turn.
inline constexpr std::string_view kEnglishReplyDirective =
    "Please answer in English unless the user explicitly asks for another language.";
// Full-width comma and ideographic full stop.
inline constexpr std::string_view kChineseReplyDirective =
    "请使用简体中文回答用户，除非用户明确要求其他语言。";

// The reply-language directive, the optional "Editor context:" block (the
// trimmed context, only when it is not blank) and the untrimmed user text.
std::string build_user_turn_text(bool english_replies, std::string_view editor_context,
                                 std::string_view user_text);

// Appends a tool entry to the body's "tools" array (created when missing or
// not an array), after any entry already there.
void append_request_tool(Json& body, Json entry);

// Compact JSON text of a value: sorted keys, non-ASCII unescaped. A string
// gives its quoted form.
std::string json_value_text(const Json& value);

// ---- chat completions ------------------------------------------------------

Json chat_image_part_value(const AiImageAttachment& image, BodyPieces* image_data = nullptr);
// The text as a string without images; else a text part (when the text is
// not blank) followed by one image part per image, none skipped.
Json chat_content_value(std::string_view text, std::span<const AiImageAttachment> images,
                        BodyPieces* image_data = nullptr);
Json chat_tool_call_message(std::string_view tool_call_id, std::string_view tool_name, const Json& arguments,
                            const std::optional<std::string>& reasoning_content);
// One history record as one chat message, or nothing.
std::optional<Json> build_chat_messages(const AiConversationHistoryMessage& record, bool tools_declared,
                                        BodyPieces* image_data = nullptr);

// The body of one model turn: its prompt, images, history, editor context,
// system prompt and reply language; nothing else of the turn is read.
Json build_chat_completions_request_body(std::string_view model, std::string_view reasoning_effort,
                                         const ModelTurnRequest& turn, const BodyOptions& options = {});

// ---- responses -------------------------------------------------------------

Json responses_image_part_value(const AiImageAttachment& image, BodyPieces* image_data = nullptr);
Json responses_content_value(std::string_view text, std::span<const AiImageAttachment> images,
                             BodyPieces* image_data = nullptr);
// One history record as one input item, or nothing.
std::optional<Json> build_responses_input(const AiConversationHistoryMessage& record, bool tools_declared,
                                          BodyPieces* image_data = nullptr);

Json build_responses_request_body(std::string_view model, std::string_view reasoning_effort,
                                  const ModelTurnRequest& turn, const BodyOptions& options = {});

// ---- messages --------------------------------------------------------------

// Trimmed, ASCII-lowered, begins with "glm-" or holds "/glm-".
bool is_glm_model(std::string_view model);
// "xhigh" -> "max", "minimal" -> "low", anything else unchanged.
std::string map_messages_reasoning_effort(std::string_view effort);

// A base64 image block cut out of a "data:...;base64," URL, or nothing when
// the head does not match or the payload is blank.
std::optional<Json> messages_image_block_value(const AiImageAttachment& image, BodyPieces* image_data = nullptr);
Json messages_content_value(std::string_view text, std::span<const AiImageAttachment> images,
                            BodyPieces* image_data = nullptr);

// The history as messages, zero or one per record. With `thinking` on, the
// thinking blocks captured with a replayed tool call go before its tool use
// block.
std::vector<Json> build_messages_history(std::span<const AiConversationHistoryMessage> history,
                                         bool tools_declared, bool thinking = false,
                                         BodyPieces* image_data = nullptr);

// Whether every tool call that a messages body would replay carries the
// thinking blocks of its response. Thinking services refuse a replayed tool
// use without them, so a body whose history lacks any is sent with thinking
// off.
bool messages_history_can_think(std::span<const AiConversationHistoryMessage> history,
                                bool tools_declared);

struct MessagesSettings {
    std::string model;
    std::string reasoning_effort;
    std::uint32_t max_output_tokens = 4096;
    bool thinking = true;
};

Json build_messages_request_body(const MessagesSettings& settings, const ModelTurnRequest& turn,
                                 const BodyOptions& options = {});

}  // namespace brackwen::provider
