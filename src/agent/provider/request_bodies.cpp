/*
 * Builds the JSON request body of one model turn for three dialects: chat completions, responses
 * and messages. In each, `replay_form` sorts a history record into tool call, tool result or
 * plain; the dialect writes the first two in its own shape and leaves plain ones to
 * `plain_message`. The new user turn follows the history, its text made by `build_user_turn_text`.
 * The `image_data` pointer is handed down to the images, so one holder serves the whole body. The
 * messages dialect settles whether thinking is on before it replays the history, because the
 * replayed tool calls depend on it.
 */
#include "agent/provider/request_bodies.h"

#include "agent/provider/native_tool_calls.h"
#include "agent/provider/provider_text.h"

namespace brackwen::provider {

namespace {

constexpr std::string_view kEnglishDirective = kEnglishReplyDirective;
constexpr std::string_view kChineseDirective = kChineseReplyDirective;

bool is_blank(std::string_view s) {
    return text::trim(s).empty();
}

// The replay form of one record: a tool call, a tool result, or plain.
struct ReplayForm {
    // The kind decides which members may be read: a tool call sets all but `output`, a tool result
    // sets `tool_call_id` and `output`, and a plain form sets none.
    enum class Kind { Plain, ToolCall, ToolResult } kind = Kind::Plain;
    // These views and the pointers below borrow from the record, so a form must not outlive it.
    std::string_view tool_call_id;
    std::string_view tool_name;
    const Json* arguments = nullptr;
    const Json* output = nullptr;
    const std::optional<std::string>* reasoning = nullptr;
    const std::vector<Json>* thinking_blocks = nullptr;
};

ReplayForm replay_form(const AiConversationHistoryMessage& record, bool tools_declared) {
    ReplayForm form;
    // Without declared tools a tool record falls back to its role and content, as a record without
    // a runtime entry does.
    if (!tools_declared || !record.runtime) return form;
    std::visit(
        [&](const auto& entry) {
            using T = std::decay_t<decltype(entry)>;
            if constexpr (std::is_same_v<T, protocol::WorkspaceToolRequestEntry>) {
                // Leaving the visitor here keeps the default plain form, since a call cannot be
                // replayed without a name.
                if (!entry.tool_name) return;
                form = {ReplayForm::Kind::ToolCall,
                        entry.tool_call_id,
                        *entry.tool_name,
                        &entry.arguments,
                        nullptr,
                        &entry.reasoning_content,
                        &entry.provider_thinking_blocks};
            } else if constexpr (std::is_same_v<T, protocol::SubagentRequestEntry>) {
                form = {ReplayForm::Kind::ToolCall,
                        entry.tool_call_id,
                        kSubagentToolName,
                        &entry.arguments,
                        nullptr,
                        &entry.reasoning_content,
                        &entry.provider_thinking_blocks};
            } else {
                // Each remaining alternative is taken for a tool result and must have
                // `tool_call_id` and `output` to compile; a new kind of request entry therefore
                // needs its own branch above.
                form.kind = ReplayForm::Kind::ToolResult;
                form.tool_call_id = entry.tool_call_id;
                form.output = &entry.output;
            }
        },
        *record.runtime);
    return form;
}

// A plain record's message in any dialect: user content by the dialect's
// content rule, assistant content as a trimmed string, other roles nothing.
template <typename ContentValue>
std::optional<Json> plain_message(const AiConversationHistoryMessage& record, ContentValue content_value,
                                  BodyPieces* image_data) {
    const std::string_view content = text::trim(record.content);
    if (record.role == "user") {
        // An image alone is enough to keep a user record, while an assistant record below is
        // judged by its text alone.
        if (content.empty() && record.images.empty()) return std::nullopt;
        return Json{{"content", content_value(content, record.images, image_data)}, {"role", "user"}};
    }
    if (record.role == "assistant") {
        if (content.empty()) return std::nullopt;
        return Json{{"content", std::string(content)}, {"role", "assistant"}};
    }
    return std::nullopt;
}

// The content value shared by the dialects: the text as a string without
// images; else an array of the text part (when not blank) and image parts.
template <typename TextPart, typename ImagePart>
Json content_value(std::string_view text, std::span<const AiImageAttachment> images, TextPart text_part,
                   ImagePart image_part) {
    // The shape depends on the images given, not on those that survive: if `image_part` refuses
    // them all and the text is blank, the result is an empty array.
    if (images.empty()) return Json(std::string(text));
    Json parts = Json::array();
    if (!is_blank(text)) parts.push_back(text_part(text));
    for (const auto& image : images) {
        if (auto part = image_part(image)) parts.push_back(std::move(*part));
    }
    return parts;
}

Json user_turn_message(Json content) {
    return Json{{"content", std::move(content)}, {"role", "user"}};
}

// An image's data as the body value holds it: by reference when a holder
// is given, else copied.
std::string image_data_value(std::string_view data, BodyPieces* image_data) {
    // With a holder, the string that `hold` returns takes the place of the data, which must then
    // stay alive and unchanged until the holder is done with it.
    return image_data ? image_data->hold(data) : std::string(data);
}

}  // namespace

std::string build_user_turn_text(bool english_replies, std::string_view editor_context,
                                 std::string_view user_text) {
    // The directive comes first in either language, so the result is not blank even when context
    // and user text are empty. This gives the user turn of `build_messages_request_body` a text
    // part even if none of its images is usable.
    std::string out(english_replies ? kEnglishDirective : kChineseDirective);
    const std::string_view context = text::trim(editor_context);
    if (!context.empty()) {
        out += "\n\nEditor context:\n";
        out += context;
    }
    out += "\n\nUser request:\n";
    out += user_text;
    return out;
}

void append_request_tool(Json& body, Json entry) {
    // In place: copying the list for every entry made a request's tool
    // declarations quadratic in their number.
    if (body.is_object()) {
        const auto it = body.find("tools");
        if (it != body.end() && it->is_array()) {
            it->push_back(std::move(entry));
            return;
        }
    }
    // Reached when "tools" is missing or is not an array, in which case the old value is replaced.
    // The body must be an object or null: key access turns null into an object and throws for
    // other types.
    Json tools = Json::array();
    tools.push_back(std::move(entry));
    body["tools"] = std::move(tools);
}

std::string json_value_text(const Json& value) {
    // The `replace` handler writes U+FFFD for invalid UTF-8, where the default handler would
    // throw. The arguments -1 and false give a single line with non-ASCII text left unescaped.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- chat completions ------------------------------------------------------

Json chat_image_part_value(const AiImageAttachment& image, BodyPieces* image_data) {
    // The whole data URL goes out, nested in an object under "image_url";
    // `responses_image_part_value` puts the same URL there directly.
    return Json{{"image_url", {{"url", image_data_value(image.data_url, image_data)}}}, {"type", "image_url"}};
}

Json chat_content_value(std::string_view text, std::span<const AiImageAttachment> images,
                        BodyPieces* image_data) {
    return content_value(
        text, images,
        [](std::string_view t) {
            return Json{{"text", std::string(t)}, {"type", "text"}};
        },
        [&](const AiImageAttachment& i) { return std::optional<Json>(chat_image_part_value(i, image_data)); });
}

Json chat_tool_call_message(std::string_view tool_call_id, std::string_view tool_name, const Json& arguments,
                            const std::optional<std::string>& reasoning_content) {
    // This dialect carries the arguments as text, so the object {"a":1} becomes the string
    // "{\"a\":1}".
    Json call{{"function", {{"arguments", json_value_text(arguments)}, {"name", std::string(tool_name)}}},
              {"id", std::string(tool_call_id)},
              {"type", "function"}};
    Json message{{"content", nullptr}, {"role", "assistant"}, {"tool_calls", Json::array({std::move(call)})}};
    // Blankness is tested on the trimmed text, but the reasoning is sent untrimmed.
    if (reasoning_content && !is_blank(*reasoning_content)) message["reasoning_content"] = *reasoning_content;
    return message;
}

std::optional<Json> build_chat_messages(const AiConversationHistoryMessage& record, bool tools_declared,
                                        BodyPieces* image_data) {
    const ReplayForm form = replay_form(record, tools_declared);
    switch (form.kind) {
        case ReplayForm::Kind::ToolCall:
            return chat_tool_call_message(form.tool_call_id, form.tool_name, *form.arguments,
                                          *form.reasoning);
        case ReplayForm::Kind::ToolResult:
            return Json{{"content", json_value_text(*form.output)},
                        {"role", "tool"},
                        {"tool_call_id", std::string(form.tool_call_id)}};
        case ReplayForm::Kind::Plain:
            break;
    }
    return plain_message(record, chat_content_value, image_data);
}

Json build_chat_completions_request_body(std::string_view model, std::string_view reasoning_effort,
                                         const ModelTurnRequest& turn, const BodyOptions& options) {
    Json messages = Json::array();
    messages.push_back(Json{{"content", std::string(turn.system_prompt)}, {"role", "system"}});
    for (const auto& record : turn.history) {
        // A record that yields nothing, such as an assistant record with blank text, leaves no gap
        // in the list.
        if (auto message = build_chat_messages(record, options.tools_declared, options.image_data))
            messages.push_back(std::move(*message));
    }
    const std::string user_turn =
        build_user_turn_text(turn.english, turn.editor_context, turn.prompt_text);
    messages.push_back(user_turn_message(chat_content_value(user_turn, turn.images, options.image_data)));

    Json body{{"messages", std::move(messages)},
              {"model", std::string(model)},
              {"reasoning_effort", std::string(reasoning_effort)},
              {"stream", true}};
    if (options.provider_web_search) body["web_search_options"] = Json::object();
    return body;
}

// ---- responses -------------------------------------------------------------

Json responses_image_part_value(const AiImageAttachment& image, BodyPieces* image_data) {
    return Json{{"image_url", image_data_value(image.data_url, image_data)}, {"type", "input_image"}};
}

Json responses_content_value(std::string_view text, std::span<const AiImageAttachment> images,
                             BodyPieces* image_data) {
    return content_value(
        text, images,
        [](std::string_view t) {
            return Json{{"text", std::string(t)}, {"type", "input_text"}};
        },
        [&](const AiImageAttachment& i) {
            return std::optional<Json>(responses_image_part_value(i, image_data));
        });
}

std::optional<Json> build_responses_input(const AiConversationHistoryMessage& record, bool tools_declared,
                                          BodyPieces* image_data) {
    const ReplayForm form = replay_form(record, tools_declared);
    switch (form.kind) {
        case ReplayForm::Kind::ToolCall:
            // Calls and results are items of their own with a type and no role, matched by
            // "call_id". The record's reasoning is not carried over in this dialect.
            return Json{{"arguments", json_value_text(*form.arguments)},
                        {"call_id", std::string(form.tool_call_id)},
                        {"name", std::string(form.tool_name)},
                        {"type", "function_call"}};
        case ReplayForm::Kind::ToolResult:
            return Json{{"call_id", std::string(form.tool_call_id)},
                        {"output", json_value_text(*form.output)},
                        {"type", "function_call_output"}};
        case ReplayForm::Kind::Plain:
            break;
    }
    return plain_message(record, responses_content_value, image_data);
}

Json build_responses_request_body(std::string_view model, std::string_view reasoning_effort,
                                  const ModelTurnRequest& turn, const BodyOptions& options) {
    Json items = Json::array();
    for (const auto& record : turn.history) {
        if (auto item = build_responses_input(record, options.tools_declared, options.image_data))
            items.push_back(std::move(*item));
    }
    const std::string user_turn =
        build_user_turn_text(turn.english, turn.editor_context, turn.prompt_text);
    Json input;
    // A bare string is enough when there is only the text. The test looks at `items`, not at the
    // history, so a history whose records all yielded nothing also gives the string.
    if (!items.empty() || !turn.images.empty()) {
        items.push_back(user_turn_message(responses_content_value(user_turn, turn.images, options.image_data)));
        input = std::move(items);
    } else {
        input = user_turn;
    }
    Json body{{"input", std::move(input)},
              {"instructions", std::string(turn.system_prompt)},
              {"model", std::string(model)},
              {"reasoning", {{"effort", std::string(reasoning_effort)}}},
              {"stream", true}};
    // Assigned to a fresh body; entries added later by `append_request_tool` go after this one.
    if (options.provider_web_search) body["tools"] = Json::array({Json{{"type", "web_search"}}});
    return body;
}

// ---- messages --------------------------------------------------------------

bool is_glm_model(std::string_view model) {
    // "host/GLM-4" is lowered to "host/glm-4" and matches; "my-glm-4" does not, since the name
    // must start the text or follow a slash.
    const std::string lowered = text::ascii_lower(text::trim(model));
    return lowered.starts_with("glm-") || lowered.find("/glm-") != std::string::npos;
}

std::string map_messages_reasoning_effort(std::string_view effort) {
    if (effort == "xhigh") return "max";
    if (effort == "minimal") return "low";
    return std::string(effort);
}

std::optional<Json> messages_image_block_value(const AiImageAttachment& image, BodyPieces* image_data) {
    const std::string_view url = image.data_url;
    const std::size_t comma = url.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view head = url.substr(0, comma);
    // The shortest head that passes is "data:;base64", 5 plus 7 characters, which makes 12. A URL
    // that is not base64 gives no block, and `content_value` then skips the image.
    if (!head.starts_with("data:") || !head.ends_with(";base64") || head.size() < 12) return std::nullopt;
    const std::string_view payload = url.substr(comma + 1);
    if (is_blank(payload)) return std::nullopt;
    // The media type is taken from `mime_type`, not from the URL head; "application/pdf" or an
    // empty value becomes "image/png".
    const std::string media_type = image.mime_type.starts_with("image/") ? image.mime_type : "image/png";
    return Json{{"source",
                 {{"data", image_data_value(payload, image_data)}, {"media_type", media_type}, {"type", "base64"}}},
                {"type", "image"}};
}

Json messages_content_value(std::string_view text, std::span<const AiImageAttachment> images,
                            BodyPieces* image_data) {
    return content_value(
        text, images,
        [](std::string_view t) {
            return Json{{"text", std::string(t)}, {"type", "text"}};
        },
        [&](const AiImageAttachment& i) { return messages_image_block_value(i, image_data); });
}

std::vector<Json> build_messages_history(std::span<const AiConversationHistoryMessage> history,
                                         bool tools_declared, bool thinking, BodyPieces* image_data) {
    std::vector<Json> out;
    for (const auto& record : history) {
        const ReplayForm form = replay_form(record, tools_declared);
        switch (form.kind) {
            case ReplayForm::Kind::ToolCall: {
                Json content = Json::array();
                // Off here means the blocks are dropped even if the record has them, so the value
                // must agree with the "thinking" member of the body.
                if (thinking) {
                    for (const auto& block : *form.thinking_blocks)
                        content.push_back(block);
                }
                // The input stays a JSON value here, unlike the text that the other two dialects
                // send.
                content.push_back(Json{{"id", std::string(form.tool_call_id)},
                                       {"input", *form.arguments},
                                       {"name", std::string(form.tool_name)},
                                       {"type", "tool_use"}});
                out.push_back(Json{{"content", std::move(content)}, {"role", "assistant"}});
                continue;
            }
            case ReplayForm::Kind::ToolResult:
                // A result goes out under the user role as an array with one block, pointing back
                // to the call by "tool_use_id".
                out.push_back(
                    Json{{"content", Json::array({Json{{"content", json_value_text(*form.output)},
                                                       {"tool_use_id", std::string(form.tool_call_id)},
                                                       {"type", "tool_result"}}})},
                         {"role", "user"}});
                continue;
            // `break` only leaves the switch and reaches the plain path below, while `continue`
            // above moves on to the next record.
            case ReplayForm::Kind::Plain:
                break;
        }
        auto message = plain_message(record, messages_content_value, image_data);
        // A user record whose images were all malformed and whose text is
        // blank would go out with an empty content array, which messages
        // services refuse, failing the whole turn: it is left out instead.
        if (message && message->at("content").is_array() && message->at("content").empty()) continue;
        if (message) out.push_back(std::move(*message));
    }
    return out;
}

bool messages_history_can_think(std::span<const AiConversationHistoryMessage> history,
                                bool tools_declared) {
    // One replayed call without blocks turns thinking off for the whole body. An empty history, or
    // one replayed without declared tools, has no such call and gives true.
    for (const auto& record : history) {
        const ReplayForm form = replay_form(record, tools_declared);
        if (form.kind == ReplayForm::Kind::ToolCall && form.thinking_blocks->empty()) return false;
    }
    return true;
}

Json build_messages_request_body(const MessagesSettings& settings, const ModelTurnRequest& turn,
                                 const BodyOptions& options) {
    // The check needs the same `tools_declared` as the replay below, or it would judge calls that
    // the body does not hold.
    const bool thinking = settings.thinking && messages_history_can_think(turn.history, options.tools_declared);
    Json messages = Json::array();
    // The returned vector lives until the loop ends, so its messages can be moved out.
    for (auto& message : build_messages_history(turn.history, options.tools_declared, thinking, options.image_data)) {
        messages.push_back(std::move(message));
    }
    const std::string user_turn =
        build_user_turn_text(turn.english, turn.editor_context, turn.prompt_text);
    messages.push_back(user_turn_message(messages_content_value(user_turn, turn.images, options.image_data)));

    Json body{{"max_tokens", settings.max_output_tokens},
              {"messages", std::move(messages)},
              {"model", settings.model},
              {"stream", true},
              {"system", std::string(turn.system_prompt)}};
    // Uses the local `thinking`, which may be off although the settings ask for it.
    if (thinking) {
        const std::string effort = map_messages_reasoning_effort(settings.reasoning_effort);
        // The effort is mapped once and placed by model: "xhigh" gives a GLM model a top-level
        // "reasoning_effort" of "max", and other models an "effort" of "max" inside
        // "output_config".
        if (is_glm_model(settings.model)) {
            body["thinking"] = Json{{"type", "enabled"}};
            body["reasoning_effort"] = effort;
        } else {
            body["thinking"] = Json{{"type", "adaptive"}};
            body["output_config"] = Json{{"effort", effort}};
        }
    }
    if (options.provider_web_search) {
        body["tools"] = Json::array({Json{{"name", "web_search"}, {"type", "web_search_20250305"}}});
    }
    return body;
}

}  // namespace brackwen::provider
