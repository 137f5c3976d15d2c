#pragma once

// The compact summary of a request body that the debug log shows instead of
// the whole prompt: model, stream switch, reasoning settings, system text
// size, the last eight messages with short previews, and the declared
// tools. summarize_request_for_log (declared with the dialect table) writes it as
// compact JSON through format_log_value.

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brackwen::provider {

// The texts found in a content value: strings, the `text` (else string
// `content`) of objects, recursively through arrays.
std::vector<std::string> collect_content_texts(const nlohmann::json& value);
std::size_t count_content_images(const nlohmann::json& value);

// {imageCount, kind, textChars, textPreview}; a system text with content is
// previewed as "[omitted]".
nlohmann::json summarize_message_content(const nlohmann::json* content, bool system_text);
nlohmann::json summarize_message_list(const nlohmann::json* messages);
nlohmann::json summarize_tool_list(const nlohmann::json* tools);
// The same for a list whose entries are held apart from any body.
nlohmann::json summarize_tool_entries(std::span<const nlohmann::json* const> tools);

}  // namespace brackwen::provider
