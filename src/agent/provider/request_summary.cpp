/*
 * Condenses a model request into a short JSON text for the log: counts, lengths, short previews
 * and a few settings in place of the full body. A request comes in as text, which is parsed first,
 * or as a JSON value; summarize_body then picks the fields of the dialect, and the message and
 * tool helpers shorten the long lists. Every result leaves through write_summary, which serialises
 * it and passes it with the API key to format_log_value. The helpers keep no state between calls,
 * and missing or mistyped fields become null, zero, false or empty values.
 */
#include "agent/provider/request_summary.h"

#include "agent/provider/body_text.h"
#include "agent/provider/provider_dialect.h"
#include "agent/provider/provider_text.h"
#include "agent/provider/redaction.h"
#include "base/json/json_access.h"
#include "base/json/json_text.h"
#include "base/unicode.h"

namespace brackwen::provider {

using Json = nlohmann::json;

namespace {

// Limits on what a summary carries: messages, tools listed with name and type, plugin tool names,
// and characters of preview text. The counts beside the lists still give the full numbers.
constexpr std::size_t kTailMessages = 8;
constexpr std::size_t kTailTools = 8;
constexpr std::size_t kPluginNames = 32;
constexpr std::size_t kPreviewChars = 320;

using json_access::member;

std::string string_or_empty(const Json* value) {
    // A missing member and one of another type both give an empty string, so callers need not tell
    // them apart.
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

const char* kind_of(const Json& value) {
    if (value.is_null()) return "null";
    // Booleans and numbers share one word; the kind tells the shape of the content, not its exact
    // type.
    if (value.is_boolean() || value.is_number()) return "scalar";
    if (value.is_string()) return "text";
    if (value.is_array()) return "array";
    return "object";
}

// The texts stay where they are in the value: a request's system text alone
// is kilobytes, and a summary needs little more than its length.
void collect_texts(const Json& value, std::vector<std::string_view>& out) {
    // The views point into `value`, which has to outlive `out` and stay unchanged meanwhile.
    if (value.is_string()) {
        out.push_back(value.get_ref<const std::string&>());
    } else if (value.is_array()) {
        for (const auto& element : value)
            collect_texts(element, out);
    } else if (value.is_object()) {
        // An object gives at most one piece: its `text` if that is a string, otherwise its
        // `content` if that is one. {"type": "text", "text": "hi"} gives "hi".
        const Json* text = member(value, "text");
        const Json* content = member(value, "content");
        if (text && text->is_string()) {
            out.push_back(text->get_ref<const std::string&>());
        } else if (content && content->is_string()) {
            out.push_back(content->get_ref<const std::string&>());
        }
    }
}

std::string tool_name(const Json& tool) {
    // Responses and messages entries have the name at the top level, chat entries under
    // `function`. A top-level name that is not a string gives an empty result without a look at
    // `function`.
    if (const Json* name = member(tool, "name")) return string_or_empty(name);
    if (const Json* function = member(tool, "function"); function && function->is_object()) {
        if (const Json* name = member(*function, "name")) return string_or_empty(name);
    }
    return {};
}

Json copy_or_null(const Json& body, std::string_view key) {
    const Json* m = member(body, key);
    return m ? *m : Json(nullptr);
}

Json summarize_body(const Json& body, ProviderApiKind api_kind, std::span<const Json* const>* tools_override) {
    // A null tools_override means the body's own `tools` are summarised. A pointer to an empty
    // span is different: it reports zero tools whatever the body holds.
    const auto tools = [&] {
        return tools_override ? summarize_tool_entries(*tools_override) : summarize_tool_list(member(body, "tools"));
    };
    const Json* stream = member(body, "stream");
    // A missing or non-boolean `stream` is reported as false.
    const Json stream_value = stream && stream->is_boolean() ? *stream : Json(false);
    const Json model = string_or_empty(member(body, "model"));
    const auto string_or_null = [&](std::string_view key) {
        const Json* m = member(body, key);
        return m && m->is_string() ? *m : Json(nullptr);
    };
    // Long system texts are reported by length only. A member that is missing or not a string
    // counts as 0.
    const auto chars_of = [&](std::string_view key) -> std::size_t {
        const Json* m = member(body, key);
        return m && m->is_string() ? count_chars(m->get_ref<const std::string&>()) : 0;
    };
    switch (api_kind) {
        case ProviderApiKind::OpenAiChat:
            return Json{{"messages", summarize_message_list(member(body, "messages"))},
                        {"model", model},
                        {"reasoningEffort", string_or_null("reasoning_effort")},
                        {"stream", stream_value},
                        {"tools", tools()}};
        case ProviderApiKind::OpenAiResponses:
            return Json{{"input", summarize_message_content(member(body, "input"), false)},
                        {"instructionsChars", chars_of("instructions")},
                        {"model", model},
                        {"reasoning", copy_or_null(body, "reasoning")},
                        {"stream", stream_value},
                        {"tools", tools()}};
        case ProviderApiKind::AnthropicMessages: {
            const Json* max_tokens = member(body, "max_tokens");
            Json max_value(nullptr);
            // Unsigned values are taken first, so one above the signed 64-bit range is never read
            // as int64_t. The second branch accepts signed integers from 0 up; a negative number,
            // a fraction or a string leaves maxTokens null.
            if (max_tokens && max_tokens->is_number_unsigned()) {
                max_value = *max_tokens;
            } else if (max_tokens && max_tokens->is_number_integer() &&
                       max_tokens->get<std::int64_t>() >= 0) {
                max_value = *max_tokens;
            }
            return Json{{"maxTokens", max_value},
                        {"messages", summarize_message_list(member(body, "messages"))},
                        {"model", model},
                        {"outputConfig", copy_or_null(body, "output_config")},
                        {"reasoningEffort", string_or_null("reasoning_effort")},
                        {"stream", stream_value},
                        {"systemChars", chars_of("system")},
                        {"thinking", copy_or_null(body, "thinking")},
                        {"tools", tools()}};
        }
    }
    // Reached only for a dialect value without a case; the summary is then an empty object.
    return Json::object();
}

}  // namespace

std::vector<std::string> collect_content_texts(const Json& value) {
    std::vector<std::string_view> texts;
    collect_texts(value, texts);
    // Copies the pieces into strings of their own, so the result does not depend on `value`
    // staying alive.
    return {texts.begin(), texts.end()};
}

std::size_t count_content_images(const Json& value) {
    if (value.is_array()) {
        std::size_t sum = 0;
        for (const auto& element : value)
            sum += count_content_images(element);
        return sum;
    }
    if (!value.is_object()) return 0;
    std::size_t count = 0;
    const Json* type = member(value, "type");
    // One sign is enough and several still count as one image: {"type": "image", "source": {}}
    // gives 1.
    if (member(value, "image_url") || member(value, "source") ||
        (type && type->is_string() &&
         type->get_ref<const std::string&>().find("image") != std::string::npos)) {
        count = 1;
    }
    // Follows nested content, so a tool_result whose `content` array holds two image blocks counts
    // 2 although the outer object is no image itself. A string there adds 0.
    if (const Json* content = member(value, "content")) count += count_content_images(*content);
    return count;
}

Json summarize_message_content(const Json* content, bool system_text) {
    static const Json null_value(nullptr);
    // A missing content is treated as JSON null: kind "null", no characters and an empty preview.
    const Json& value = content ? *content : null_value;
    // The texts joined by line feeds, counted without joining them.
    std::vector<std::string_view> pieces;
    collect_texts(value, pieces);
    // One line feed goes between neighbouring pieces. For "ab" and "cde" both counts start at 1
    // and end at 6. The check for no pieces keeps 0 - 1 from wrapping round to a huge number.
    std::size_t bytes = pieces.empty() ? 0 : pieces.size() - 1;
    std::size_t chars = bytes;
    for (const auto piece : pieces) {
        bytes += piece.size();
        chars += count_chars(piece);
    }
    std::string preview;
    // System text is never previewed, only its length is logged. An empty one gets an empty
    // preview, so the marker shows that there was text.
    if (system_text && bytes > 0) {
        preview = "[omitted]";
    } else {
        // A character takes at most four bytes, so the preview and whether
        // it is cut show in this much of the joined text.
        constexpr std::size_t kEnough = kPreviewChars * 4 + 4;
        std::string head;
        // kEnough is 320 * 4 + 4 = 1284 bytes, room for the 320 characters shown and one more.
        // Taking at most that much from each piece keeps a very long text from being copied. If
        // substr splits a character, more than 1280 bytes come before it, so it lies beyond the
        // 320 that are kept.
        for (std::size_t i = 0; i < pieces.size() && head.size() < kEnough; ++i) {
            if (i > 0) head += '\n';
            head += pieces[i].substr(0, kEnough);
        }
        bool cut = false;
        preview = std::string(text::first_scalars(head, kPreviewChars, &cut));
        if (cut) preview += "...[truncated]";
    }
    return Json{{"imageCount", count_content_images(value)},
                {"kind", kind_of(value)},
                {"textChars", chars},
                {"textPreview", std::move(preview)}};
}

Json summarize_message_list(const Json* messages) {
    Json tail = Json::array();
    if (!messages || !messages->is_array()) {
        // A missing list and a value that is no array give the same keys as an empty list, so the
        // shape of the log entry does not vary.
        return Json{{"count", 0}, {"omittedBefore", 0}, {"tail", std::move(tail)}};
    }
    const std::size_t count = messages->size();
    // With 11 messages 3 are omitted and indexes 3 to 10 are kept; with 5 nothing is omitted.
    // Comparing first keeps the unsigned subtraction from wrapping.
    const std::size_t omitted = count > kTailMessages ? count - kTailMessages : 0;
    for (std::size_t i = omitted; i < count; ++i) {
        const Json& message = (*messages)[i];
        const Json* role = member(message, "role");
        const std::string role_text = string_or_empty(role);
        // The comparison ignores ASCII case, so "System" is withheld as well, while the role is
        // logged as it was written.
        const bool system = ascii_iequals(role_text, "system");
        tail.push_back(Json{{"content", summarize_message_content(member(message, "content"), system)},
                            {"role", role_text}});
    }
    return Json{{"count", count}, {"omittedBefore", omitted}, {"tail", std::move(tail)}};
}

Json summarize_tool_list(const Json* tools) {
    std::vector<const Json*> entries;
    if (tools && tools->is_array()) {
        // Only pointers to the tools are collected, so large schemas are not copied; they stay
        // valid because `tools` outlives the call below.
        entries.reserve(tools->size());
        for (const Json& tool : *tools)
            entries.push_back(&tool);
    }
    return summarize_tool_entries(entries);
}

Json summarize_tool_entries(std::span<const Json* const> tools) {
    Json plugin_names = Json::array();
    Json tail = Json::array();
    // Runs over all tools although `tail` takes only the first eight, because plugin tools may
    // come later in the list and their names are collected wherever they stand.
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const Json& tool = *tools[i];
        std::string name = tool_name(tool);
        // Has to come before the next step, which moves `name` away. Names past the 32nd are left
        // out, but `count` still includes their tools.
        if (name.starts_with("plugin_") && plugin_names.size() < kPluginNames) plugin_names.push_back(name);
        if (i < kTailTools)
            tail.push_back(Json{{"name", std::move(name)}, {"type", string_or_empty(member(tool, "type"))}});
    }
    return Json{{"count", tools.size()}, {"pluginNames", std::move(plugin_names)}, {"tail", std::move(tail)}};
}

namespace {

std::string write_summary(const Json& summary, const std::optional<std::string>& api_key) {
    std::string written;
    try {
        written = write_body_text(summary);
    } catch (const Json::exception& e) {
        // If the summary cannot be serialised, the log gets the error instead of an exception. The
        // replace handler keeps this second dump from throwing over invalid UTF-8 in the message.
        written = Json{{"serializeError", e.what()}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    // Both the normal text and the error text pass through here, so neither skips the step that is
    // given the API key.
    return format_log_value(written, api_key);
}

}  // namespace

std::string summarize_request_for_log(std::string_view body, ProviderApiKind api_kind,
                                      const std::optional<std::string>& api_key) {
    Json summary;
    try {
        // A null override: the tools are read from the parsed body.
        summary = summarize_body(json::parse_json_bounded(body), api_kind, nullptr);
    } catch (const Json::parse_error& e) {
        // Text that does not parse is still logged, as a formatted preview with the parser's
        // message. Exceptions other than parse_error pass on to the caller.
        summary = Json{{"bodyPreview", format_log_value(body, api_key)}, {"parseError", e.what()}};
    }
    return write_summary(summary, api_key);
}

std::string summarize_request_value_for_log(const Json& body, ProviderApiKind api_kind,
                                      const std::optional<std::string>& api_key) {
    // For a body that already holds its tools, as build_native_tool_set leaves it.
    return write_summary(summarize_body(body, api_kind, nullptr), api_key);
}

std::string summarize_request_value_for_log(const Json& body, ProviderApiKind api_kind,
                                            const std::optional<std::string>& api_key,
                                            std::span<const Json* const> tools) {
    // For a body whose tools are kept outside it, as after declare_native_tool_set: `tools`
    // replaces whatever the body has under that key. The address of the parameter is enough, since
    // the summary is finished before this function returns.
    return write_summary(summarize_body(body, api_kind, &tools), api_key);
}

}  // namespace brackwen::provider
