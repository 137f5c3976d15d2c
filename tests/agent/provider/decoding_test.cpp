/*
 * Feeds single stream event payloads of three provider APIs to the decoder and checks which delta,
 * if any, comes out. A table pairs each payload with the expected kind and text, and both sides
 * are turned into short strings before they are compared. Success without a delta is an ordinary
 * result here, kept apart from the error for a payload that is not JSON. The last test checks the
 * helper that pulls text out of a JSON value.
 */
#include <gtest/gtest.h>

#include "agent/provider/provider_dialect.h"
#include "agent/provider/stream_decoding.h"

namespace brackwen::provider {
namespace {

using Json = nlohmann::json;
using K = StreamDeltaKind;
// Short names keep each table row readable beside its payload.
constexpr auto Chat = ProviderApiKind::OpenAiChat;
constexpr auto Responses = ProviderApiKind::OpenAiResponses;
constexpr auto Messages = ProviderApiKind::AnthropicMessages;

// When kind is none the text is not looked at, so such rows leave it out. Boundary rows leave it
// out as well, but there the delta's text must then be empty.
struct Case {
    ProviderApiKind api;
    const char* payload;
    std::optional<K> kind;  // none: no delta
    const char* text = "";
};

// One string for kind and text makes a failed comparison readable, such as Text:Hi against none.
// Whatever is neither Text nor Reasoning is labelled Boundary, so a new kind would need its own
// label here.
std::string describe(const std::optional<StreamDelta>& d) {
    if (!d) return "none";
    const char* k = d->kind == K::Text ? "Text" : d->kind == K::Reasoning ? "Reasoning" : "Boundary";
    return std::string(k) + ":" + d->text;
}

// For chat events a tool call outranks text, even when it is announced in a later choice than the
// text, and reasoning outranks the answer in the same delta. Empty containers and null under
// tool_calls do not count as a call, but 0 and false do. In a content array only objects with text
// or content add to the result: the parts a, b, a bare c and an object without either give ab.
TEST(StreamDecoding, EventTable) {
    // Responses events match on the ending .output_text.delta including its dot, so
    // x.output_text.delta passes and output_text.delta does not; a type that is absent or no
    // string lets the delta through. Messages events need the exact type name. There a text field
    // that is present but null stops the search, while an absent one lets thinking be used, and
    // tool_use is a boundary where server_tool_use gives nothing.
    const Case cases[] = {
        // chat completions
        {Chat, R"({"choices":[{"delta":{"content":"Hi"}}]})", K::Text, "Hi"},
        {Chat, R"({"choices":[{"delta":{"content":""}}]})", std::nullopt},
        {Chat, R"({"choices":[{"delta":{"reasoning_content":"think","content":"Hi"}}]})", K::Reasoning,
         "think"},
        // An empty reasoning text falls through to the answer text.
        {Chat, R"({"choices":[{"delta":{"reasoning_content":"","content":"Hi"}}]})", K::Text, "Hi"},
        {Chat, R"({"choices":[{"delta":{"reasoning_content":"","content":""}}]})", std::nullopt},
        {Chat, R"({"choices":[{"delta":{"reasoning_content":null,"content":"Hi"}}]})", K::Text, "Hi"},
        {Chat, R"({"choices":[{"delta":{"content":"Hi"}},{"finish_reason":"tool_calls"}]})",
         K::NativeActionBoundary},
        {Chat, R"({"choices":[{"delta":{"tool_calls":[],"content":"Hi"}}]})", K::Text, "Hi"},
        {Chat, R"({"choices":[{"delta":{"tool_calls":{},"content":"Hi"}}]})", K::Text, "Hi"},
        {Chat, R"({"choices":[{"delta":{"tool_calls":"","content":"Hi"}}]})", K::Text, "Hi"},
        {Chat, R"({"choices":[{"delta":{"tool_calls":null,"content":"Hi"}}]})", K::Text, "Hi"},
        {Chat, R"({"choices":[{"delta":{"tool_calls":0}}]})", K::NativeActionBoundary},
        {Chat, R"({"choices":[{"delta":{"tool_calls":false}}]})", K::NativeActionBoundary},
        {Chat, R"({"choices":[{"delta":{"tool_calls":"x"}}]})", K::NativeActionBoundary},
        {Chat, R"({"choices":[{"message":{"tool_calls":[{"id":"a"}]}}]})", K::NativeActionBoundary},
        {Chat, R"({"choices":[{"delta":{"content":[{"text":"a"},{"content":"b"},"c",{"x":1}]}}]})", K::Text,
         "ab"},
        {Chat, R"({"choices":[{"message":{"content":"whole"}}]})", K::Text, "whole"},
        {Chat, R"({"choices":[{"message":{"reasoning_content":"r"}}]})", K::Reasoning, "r"},
        {Chat, R"({"choices":[{"text":"legacy"}]})", K::Text, "legacy"},
        {Chat, R"({"choices":[]})", std::nullopt},
        {Chat, R"({"choices":{"delta":{"content":"x"}}})", std::nullopt},
        {Chat, R"({"error":{"message":"overloaded"}})", std::nullopt},
        {Chat, R"([1,2])", std::nullopt},
        {Chat, R"("text")", std::nullopt},
        // responses
        {Responses, R"({"type":"response.output_text.delta","delta":"Hi"})", K::Text, "Hi"},
        {Responses, R"({"type":"x.output_text.delta","delta":"Hi"})", K::Text, "Hi"},
        {Responses, R"({"type":".output_text.delta","delta":"Hi"})", K::Text, "Hi"},
        {Responses, R"({"type":"output_text.delta","delta":"Hi"})", std::nullopt},
        {Responses, R"({"type":"response.output_text.done","text":"Hi","delta":"Hi"})", std::nullopt},
        {Responses, R"({"type":"response.reasoning_summary_text.delta","delta":"r"})", std::nullopt},
        {Responses, R"({"delta":"untyped"})", K::Text, "untyped"},
        {Responses, R"({"type":5,"delta":"typed by number"})", K::Text, "typed by number"},
        {Responses, R"({"type":"response.output_text.delta","delta":""})", std::nullopt},
        {Responses, R"({"type":"response.output_text.delta","delta":{"text":"x"}})", std::nullopt},
        {Responses, R"({"type":"response.function_call_arguments.delta","delta":"{"})",
         K::NativeActionBoundary},
        {Responses, R"({"type":"response.output_item.added","item":{"type":"function_call"}})",
         K::NativeActionBoundary},
        {Responses, R"({"type":"response.output_text.delta","item":{"type":"function_call"},"delta":"x"})",
         K::NativeActionBoundary},
        {Responses, R"({"type":"my_function_call_thing"})", K::NativeActionBoundary},
        // messages
        {Messages, R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}})", K::Text,
         "Hi"},
        {Messages, R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"t"}})",
         K::Reasoning, "t"},
        {Messages, R"({"type":"content_block_delta","delta":{"thinking":"t"}})", K::Reasoning, "t"},
        {Messages, R"({"type":"content_block_delta","delta":{"type":"thinking_delta","text":"t"}})",
         K::Reasoning, "t"},
        {Messages, R"({"type":"content_block_delta","delta":{"text":null,"thinking":"t"}})", std::nullopt},
        {Messages, R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}})",
         std::nullopt},
        {Messages, R"({"type":"content_block_delta","delta":{"type":"signature_delta","signature":"s"}})",
         std::nullopt},
        {Messages, R"({"type":"content_block_start","content_block":{"type":"text","text":"start"}})",
         K::Text, "start"},
        {Messages, R"({"type":"content_block_start","content_block":{"type":"thinking","thinking":"s"}})",
         K::Reasoning, "s"},
        {Messages, R"({"type":"content_block_start","content_block":{"type":"tool_use","text":"x"}})",
         K::NativeActionBoundary},
        {Messages, R"({"type":"content_block_start","content_block":{"type":"server_tool_use","id":"s"}})",
         std::nullopt},
        {Messages, R"({"type":"message_start","message":{"content":[{"type":"tool_use"}]}})",
         K::NativeActionBoundary},
        {Messages, R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})", std::nullopt},
        {Messages, R"({"type":"content_block_deltaX","delta":{"text":"x"}})", std::nullopt},
        {Messages, R"({"type":"content_block_delt","delta":{"text":"x"}})", std::nullopt},
        {Messages, R"({"type":"content_block_delta","delta":{"text":""}})", std::nullopt},
        {Messages, R"({"type":"error","error":{"type":"overloaded_error"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto decoded = decode_stream_event(c.api, c.payload);
        // An event that carries nothing for the user, an error object among them, must still
        // decode successfully. The assertion also protects the dereference below.
        ASSERT_TRUE(decoded) << c.payload << ": " << decoded.message();
        std::optional<StreamDelta> expected;
        // Stays empty for rows without a kind, which describe then turns into none.
        if (c.kind) expected = StreamDelta{*c.kind, c.text};
        EXPECT_EQ(describe(*decoded), describe(expected)) << c.payload;
    }
}

TEST(StreamDecoding, OnlyAPayloadThatIsNotJsonIsAnError) {
    // The JSON check must come out the same for each API, before any rule of a dialect applies.
    for (auto api : {Chat, Responses, Messages}) {
        // A lone brace ends where a key should start, at column 2. The whole message is compared,
        // including the JSON library's own wording, so an update of that library can require a new
        // expected text.
        auto decoded = decode_stream_event(api, "{");
        ASSERT_FALSE(decoded);
        EXPECT_EQ(
            decoded.message(),
            "Provider stream event is not valid JSON: [json.exception.parse_error.101] parse error at line "
            "1, "
            "column 2: syntax error while parsing object key - unexpected end of input; expected string "
            "literal");
    }
}

TEST(StreamDecoding, ValueText) {
    // Bare strings in an array add nothing, yet the array itself is a value that can hold text:
    // the result is present and empty, unlike the number further down, which gives no result.
    EXPECT_EQ(extract_value_text(Json::array({"a", "b"})), "");
    // A text field that is no string is passed over and content is tried next. With no content to
    // fall back on, the same field gives no result at all, as the last check shows.
    EXPECT_EQ(extract_value_text(Json{{"text", 1}, {"content", "c"}}), "c");
    EXPECT_FALSE(extract_value_text(Json(5)));
    EXPECT_FALSE(extract_value_text(Json{{"text", 1}}));
}

}  // namespace
}  // namespace brackwen::provider
