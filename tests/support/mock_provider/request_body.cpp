/*
 * Reads a model request body in two ways. One scan works on the raw text and finds the top-level
 * "stream" member without building a document, giving up with nullopt when the text does not nest
 * as expected. The other functions take parsed JSON and fold the three dialects into one shape:
 * they find the message list under "input" or "messages", walk its entries, and return plain
 * strings, flags, calls or results. Nothing is kept between calls.
 */
#include "mock_provider/request_body.h"

#include <string_view>

namespace brackwen::testing::mock {

using nlohmann::json;

namespace {

// "input" wins when a body has both keys. The const operator[] cannot add a missing key, so a
// caller must pass a body that holds one of the two.
const json& message_list(const json& body) {
    return body.contains("input") ? body["input"] : body["messages"];
}

std::string role_of(const json& item) {
    return item.is_object() && item.contains("role") && item["role"].is_string()
               ? item["role"].get<std::string>()
               : std::string();
}

std::string type_of(const json& item) {
    return item.is_object() && item.contains("type") && item["type"].is_string()
               ? item["type"].get<std::string>()
               : std::string();
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::optional<bool> stream_member(std::string_view body) {
    size_t first = 0;
    size_t last = body.size();
    while (first < last && is_space(body[first])) ++first;
    while (last > first && is_space(body[last - 1])) --last;
    // The length test comes first, so that a blank text is never indexed.
    if (last - first < 2 || body[first] != '{' || body[last - 1] != '}') return std::nullopt;
    bool stream = false;
    int depth = 0;
    // At depth 1 a string that follows "{" or "," is a member's name.
    bool expect_name = false;
    for (size_t i = first; i < last; ++i) {
        const char c = body[i];
        if (c == '"') {
            const size_t start = i + 1;
            size_t end = start;
            while (end < last && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
            if (end >= last) return std::nullopt;
            const bool name = depth == 1 && expect_name;
            expect_name = false;
            i = end;
            // Strings other than the wanted name are stepped over whole, so brackets and commas
            // inside them never reach the depth count. In {"a":{"stream":true},"stream":false} the
            // inner name sits at depth 2 and is passed by; the outer one gives false.
            if (!name || body.substr(start, end - start) != "stream") continue;
            size_t v = end + 1;
            while (v < last && is_space(body[v])) ++v;
            if (v >= last || body[v] != ':') return std::nullopt;
            ++v;
            while (v < last && is_space(body[v])) ++v;
            stream = body.substr(v).starts_with("true");
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
            expect_name = c == '{' && depth == 1;
        } else if (c == '}' || c == ']') {
            if (--depth < 0) return std::nullopt;
            // The outer object may close only on the last byte: "{}{}" is back at depth 0 on its
            // second byte and is refused.
            if (depth == 0 && i + 1 != last) return std::nullopt;
        } else if (c == ',') {
            expect_name = depth == 1;
        }
    }
    if (depth != 0) return std::nullopt;
    return stream;
}

// Parts are joined with no separator, and parts without a string "text" are skipped: texts "a" and
// "b" around an image give "ab". Null content gives an empty string.
std::string content_text(const json& content) {
    if (content.is_string()) return content.get<std::string>();
    std::string text;
    if (!content.is_array()) return text;
    for (const auto& part : content) {
        if (part.is_object() && part.contains("text") && part["text"].is_string())
            text += part["text"].get<std::string>();
    }
    return text;
}

// A top-level key is taken before the list, even when its text is empty. In the list only the
// first entry can be the system prompt.
std::string system_text(const json& body) {
    if (body.contains("instructions")) return content_text(body["instructions"]);
    if (body.contains("system")) return content_text(body["system"]);
    const json& list = message_list(body);
    if (!list.is_array() || list.empty()) return {};
    return role_of(list.front()) == "system" ? content_text(list.front()["content"]) : std::string();
}

// The search ends at the last user entry whether or not it has text, so an entry made only of
// tool_result blocks gives an empty string.
std::string final_user_text(const json& body) {
    const json& list = message_list(body);
    if (list.is_string()) return list.get<std::string>();
    if (!list.is_array()) return {};
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (role_of(*it) == "user") return content_text((*it)["content"]);
    }
    return {};
}

std::string prompt_of(const json& body) {
    const std::string text = final_user_text(body);
    constexpr std::string_view kHead = "User request:\n";
    // The first heading counts, so "Notes\nUser request:\nFix it" gives "Fix it". Without a
    // heading the whole text is the prompt.
    const auto at = text.find(kHead);
    return at == std::string::npos ? text : text.substr(at + kHead.size());
}

// An object that names one particular tool does not count as forcing here. A body without
// tool_choice is false here and in chooses_tools_freely alike.
bool forces_tool_call(const json& body) {
    if (!body.contains("tool_choice")) return false;
    const json& choice = body["tool_choice"];
    return choice.is_object() ? type_of(choice) == "any" : choice == "required";
}

bool chooses_tools_freely(const json& body) {
    if (!body.contains("tool_choice")) return false;
    const json& choice = body["tool_choice"];
    return choice.is_object() ? type_of(choice) == "auto" : choice == "auto";
}

// Calls come as function_call items, as tool_calls of an assistant entry, or as tool_use blocks in
// its content. A repeated id is kept twice, so a test can see the repetition.
std::vector<ReplayedCall> replayed_calls(const json& body) {
    std::vector<ReplayedCall> calls;
    const json& list = message_list(body);
    if (!list.is_array()) return calls;
    for (const auto& item : list) {
        if (type_of(item) == "function_call") calls.push_back({item["call_id"], item["name"]});
        if (role_of(item) != "assistant") continue;
        if (item.contains("tool_calls")) {
            for (const auto& call : item["tool_calls"])
                calls.push_back({call["id"], call["function"]["name"]});
        }
        if (item.contains("content") && item["content"].is_array()) {
            for (const auto& block : item["content"])
                if (type_of(block) == "tool_use") calls.push_back({block["id"], block["name"]});
        }
    }
    return calls;
}

// The last result wins when an id occurs more than once. Output that is not a string is kept as
// its JSON text.
std::map<std::string, std::string> replayed_results(const json& body) {
    std::map<std::string, std::string> results;
    const json& list = message_list(body);
    if (!list.is_array()) return results;
    for (const auto& item : list) {
        if (type_of(item) == "function_call_output") {
            const json& output = item["output"];
            results[item["call_id"]] = output.is_string() ? output.get<std::string>() : output.dump();
        }
        if (role_of(item) == "tool") results[item["tool_call_id"]] = content_text(item["content"]);
        if (role_of(item) == "user" && item.contains("content") && item["content"].is_array()) {
            for (const auto& block : item["content"])
                if (type_of(block) == "tool_result")
                    results[block["tool_use_id"]] = content_text(block["content"]);
        }
    }
    return results;
}

}  // namespace brackwen::testing::mock
