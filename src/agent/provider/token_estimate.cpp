/*
 * Estimates how many input tokens a request body will use, without a real tokenizer. Text is
 * scored by one byte scan, and two recursive walks build on it: one counts all of a JSON value,
 * keys included, and the other counts message content, where wrapper fields are mostly ignored.
 * The request estimate picks the members to count by API kind and then adds the tool definitions.
 * Images get a flat cost in both walks, so the length of embedded image data does not matter.
 */
#include "agent/provider/token_estimate.h"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "agent/provider/provider_text.h"
#include "base/json/json_access.h"
#include "base/phrase_match.h"

namespace brackwen::provider {

namespace {

constexpr std::uint64_t kImageTokens = 512;

bool is_image_type(const nlohmann::json& type) {
    if (!type.is_string()) return false;
    const auto& s = type.get_ref<const std::string&>();
    return s == "image" || s == "image_url" || s == "input_image";
}

using json_access::member;

// Scores keys as well as values, but not braces, quotes or commas: {"name":"ls"} gives 1 + 1 = 2.
// It does not look at the object's own type, though a nested image still gets the flat cost.
std::uint64_t member_sum(const nlohmann::json& object) {
    std::uint64_t total = 0;
    for (auto it = object.begin(); it != object.end(); ++it) {
        total += estimate_text_tokens(it.key());
        total += estimate_json_tokens(it.value());
    }
    return total;
}

}  // namespace

std::uint64_t estimate_text_tokens(std::string_view s) {
    // What each byte is, looked up once per byte: word bytes, which make
    // runs, white space, the rest of ASCII, each of which counts one, and
    // the bytes of longer characters.
    enum Kind : std::uint8_t { kWord, kSpace, kOther, kNonAscii };
    // Built on the first call and only read afterwards; the language makes that initialization
    // safe across threads.
    static const std::array<Kind, 0x100> kKinds = [] {
        std::array<Kind, 0x100> kinds{};
        for (unsigned b = 0; b < 0x100; ++b) {
            const auto c = static_cast<unsigned char>(b);
            // The test for 0x80 comes first, so the two byte classifiers decide ASCII alone.
            kinds[b] = c >= 0x80                 ? kNonAscii
                       : is_word_byte(c)         ? kWord
                       : text::is_white_space(c) ? kSpace
                                                 : kOther;
        }
        return kinds;
    }();
    std::uint64_t total = 0;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const Kind kind = kKinds[static_cast<unsigned char>(s[pos])];
        if (kind == kWord) {
            // A run of word bytes counts one per four of them, begun or not.
            const std::size_t start = pos;
            do
                ++pos;
            while (pos < s.size() && kKinds[static_cast<unsigned char>(s[pos])] == kWord);
            // Adding 3 rounds the division up: "hello" is (5 + 3) / 4 = 2. So "hello, world"
            // scores 2 for each word, 1 for the comma and 0 for the space, 5 in all.
            total += (pos - start + 3) / 4;
            continue;
        }
        if (kind != kNonAscii) {
            ++pos;
            if (kind == kOther) ++total;
            continue;
        }
        // next_scalar moves pos past the whole character, which the loop relies on to advance. A
        // longer character ends a word run, so "café" is 1 for "caf" and 1 for "é"; Unicode white
        // space adds nothing.
        if (!text::is_white_space(text::next_scalar(s, pos))) ++total;
    }
    return total;
}

std::uint64_t estimate_json_tokens(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            return 0;
        case nlohmann::json::value_t::boolean:
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
        case nlohmann::json::value_t::binary:
            return 1;
        case nlohmann::json::value_t::string:
            return estimate_text_tokens(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::array: {
            std::uint64_t total = 0;
            for (const auto& element : value)
                total += estimate_json_tokens(element);
            return total;
        }
        case nlohmann::json::value_t::object: {
            // Tested before the members are summed, so an image object costs 512 in total and its
            // other members are not visited.
            if (const auto* type = member(value, "type"); type && is_image_type(*type)) return kImageTokens;
            return member_sum(value);
        }
    }
    return 0;
}

// Counts what a message says and not its wrapping: a text block adds its text but not its keys or
// type. Null, numbers and booleans add 0 here, while the full JSON walk gives a number or boolean
// 1.
std::uint64_t estimate_content_tokens(const nlohmann::json& content) {
    if (content.is_string()) return estimate_text_tokens(content.get_ref<const std::string&>());
    if (content.is_array()) {
        std::uint64_t total = 0;
        for (const auto& element : content)
            total += estimate_content_tokens(element);
        return total;
    }
    if (!content.is_object()) return 0;
    if (const auto* type = member(content, "type"); type && type->is_string()) {
        const auto& t = type->get_ref<const std::string&>();
        if (t == "text" || t == "input_text") {
            const auto* text_value = member(content, "text");
            return text_value && text_value->is_string()
                       ? estimate_text_tokens(text_value->get_ref<const std::string&>())
                       : 0;
        }
        if (t == "image" || t == "image_url" || t == "input_image") return kImageTokens;
        // A call's name and arguments are spread over its members, so the whole object is counted,
        // keys included.
        if (t == "tool_use" || t == "function_call" || t == "function_call_output")
            return member_sum(content);
    }
    // Objects with no type, or with one not handled above, are judged by their nested content.
    // This is how an input item such as {"role":"user","content":"hi"} gets 1, with the role left
    // out.
    const auto* inner = member(content, "content");
    return inner ? estimate_content_tokens(*inner) : 0;
}

std::uint64_t estimate_request_tokens(const nlohmann::json& body, ProviderApiKind api_kind) {
    std::uint64_t total = 0;
    // Adds to `total` by reference. Calls are scored apart from content because they sit beside it
    // in the message, and their value is walked in full.
    const auto messages_sum = [&] {
        const auto* messages = member(body, "messages");
        if (!messages || !messages->is_array()) return;
        for (const auto& message : *messages) {
            if (const auto* content = member(message, "content")) total += estimate_content_tokens(*content);
            if (const auto* calls = member(message, "tool_calls")) total += estimate_json_tokens(*calls);
        }
    };
    const auto text_member = [&](std::string_view key) {
        const auto* v = member(body, key);
        if (v && v->is_string()) total += estimate_text_tokens(v->get_ref<const std::string&>());
    };
    switch (api_kind) {
        case ProviderApiKind::OpenAiChat:
            messages_sum();
            break;
        case ProviderApiKind::OpenAiResponses:
            text_member("instructions");
            if (const auto* input = member(body, "input")) total += estimate_content_tokens(*input);
            break;
        case ProviderApiKind::AnthropicMessages:
            text_member("system");
            messages_sum();
            break;
    }
    // Tool definitions count for every API kind, with the keys of their schemas.
    if (const auto* tools = member(body, "tools")) total += estimate_json_tokens(*tools);
    return total;
}

}  // namespace brackwen::provider
