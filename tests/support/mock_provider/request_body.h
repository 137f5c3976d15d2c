#pragma once

// Readers of a recorded model request body in any of the three dialects
// (chat completions, responses, messages), for tests that check what a turn
// sent.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brackwen::testing::mock {

// The top-level "stream" member of a request body read from its text
// without building the document (the mock answers every request with it, and
// a model request's body is tens of kilobytes): true or false as the last
// such member says (false when it is absent or not a boolean), or nullopt
// when the text is not one well-nested object, for which the caller parses.
std::optional<bool> stream_member(std::string_view body);

// The text of a message content: a string, or the text parts of a list.
std::string content_text(const nlohmann::json& content);
// The system prompt ("" when the body has none).
std::string system_text(const nlohmann::json& body);
// The text of the last user entry.
std::string final_user_text(const nlohmann::json& body);
// The turn's prompt: the last user entry after its "User request:" line.
std::string prompt_of(const nlohmann::json& body);
// Whether the request forces a tool call ("required", or "any" in messages).
bool forces_tool_call(const nlohmann::json& body);
// Whether the model may choose between tools and text ("auto").
bool chooses_tools_freely(const nlohmann::json& body);

struct ReplayedCall {
    std::string id;
    std::string name;
};

// The tool calls the body replays as assistant entries, in order.
std::vector<ReplayedCall> replayed_calls(const nlohmann::json& body);
// The tool results the body carries, by call id.
std::map<std::string, std::string> replayed_results(const nlohmann::json& body);

}  // namespace brackwen::testing::mock
