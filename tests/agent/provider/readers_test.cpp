/*
 * Checks the functions that read a provider's reply back into answer text, reasoning, token counts
 * and explanations, and those that condense a request for the log. The tests call these functions
 * directly on bodies built in place, with sse() wrapping payloads as an event stream, so no server
 * is involved. Tables of named cases pin the rules for repeated, blank, malformed and oversized
 * input, and the longer request summaries are compared with golden files. The tests share no
 * state, so the order in which they run does not matter.
 */
#include <gtest/gtest.h>

#include "agent/provider/provider_dialect.h"
#include "agent/provider/request_summary.h"
#include "agent/provider/response_readers.h"
#include "golden.h"

namespace brackwen::provider {
namespace {

using Json = nlohmann::json;
using testing::expect_golden;
using testing::sse;
constexpr auto Chat = ProviderApiKind::OpenAiChat;
constexpr auto Responses = ProviderApiKind::OpenAiResponses;
constexpr auto Messages = ProviderApiKind::AnthropicMessages;

// Json(text).dump() adds the quotes and escapes, so text with line feeds or quotes still gives a
// valid payload. chat_delta("content", "hi") becomes {"choices":[{"delta":{"content":"hi"}}]}.
std::string chat_delta(const std::string& key, const std::string& text) {
    return R"({"choices":[{"delta":{")" + key + R"(":)" + Json(text).dump() + "}}]}";
}

// Folds the three outcomes (an error, no text, a text) into one string, so a table needs a single
// expected column and a mismatch prints readably.
std::string text_or_none(const Result<std::optional<std::string>>& r) {
    if (!r) return "error: " + r.message();
    return r->value_or("<none>");
}

TEST(ResponseReaders, ExtractResponseText) {
    struct Case {
        const char* name;
        ProviderApiKind api;
        std::string body;
        std::string expected;
    };
    // The done events repeat the same text at several levels, yet "Hello" must come out once,
    // while the repeated "." delta after "a." must be kept, giving "a..". Thinking and reasoning
    // summaries are not the answer, and text that is only white space counts as none. A payload
    // that is not JSON turns the whole result into an error, even though "hi" was read before it.
    // The expected message includes the JSON library's own wording, so a change of that wording
    // shows up here.
    const Case cases[] = {
        {"chat whole body", Chat, R"({"choices":[{"message":{"content":"Hello"}}]})", "Hello"},
        {"responses text only in done events", Responses,
         sse({R"({"type":"response.output_text.delta","delta":"Hel"})",
              R"({"type":"response.output_text.done","text":"Hello"})",
              R"({"type":"response.content_part.done","part":{"type":"output_text","text":"Hello"}})",
              R"({"type":"response.output_item.done","item":{"type":"message","content":[{"type":"output_text","text":"Hello"}]}})",
              R"({"type":"response.completed","response":{"output":[{"type":"reasoning","summary":[]},{"type":"message","content":[{"type":"output_text","text":"Hello"}]}]}})"}),
         "Hello"},
        {"responses whole body output list", Responses,
         R"({"output":[{"type":"reasoning"},{"type":"function_call","name":"x","arguments":"{}"},{"type":"message","content":[{"type":"output_text","text":"A"},{"type":"output_text","text":"B"}]}]})",
         "AB"},
        {"responses reasoning summary is not the answer", Responses,
         sse({R"({"type":"response.reasoning_summary_text.done","item_id":"rs","text":"thinking"})",
              R"({"type":"response.reasoning_summary_part.done","part":{"type":"summary_text","text":"thinking"}})",
              R"({"type":"response.output_text.done","text":"Answer"})"}),
         "Answer"},
        {"messages thinking only", Messages,
         sse({R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hmm"}})"}),
         "<none>"},
        {"messages text deltas", Messages,
         sse({R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
              R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a."}})",
              R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"."}})"}),
         "a.."},
        {"blank text", Chat, sse({chat_delta("content", " \n ")}), "<none>"},
        {"second payload not JSON", Chat, sse({chat_delta("content", "hi"), "{"}),
         "error: Provider stream event is not valid JSON: [json.exception.parse_error.101] parse error at "
         "line 1, "
         "column 2: syntax error while parsing object key - unexpected end of input; expected string "
         "literal"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_or_none(extract_response_text(c.api, c.body)), c.expected) << c.name;
}

TEST(ResponseReaders, AccumulationKeepsRepeatedDeltasAndDropsRepeatedWholeTexts) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, StreamPieceSource>> pieces;
        std::string expected;
    };
    using S = StreamPieceSource;
    // The source of a piece decides what a repeat means. As whole texts, P, Q, P gives "PQ",
    // because the last P is already contained; as deltas the same pieces give "PQP". A whole text
    // that contains everything so far replaces it, so "b" then "abc" gives "abc". A delta that
    // begins with all the text so far is taken as a growing snapshot: "Th", "The", "The end" ends
    // as "The end", not as the three joined.
    const Case cases[] = {
        {"P, Q, PQ whole", {{"P", S::Whole}, {"Q", S::Whole}, {"PQ", S::Whole}}, "PQ"},
        {"P, Q, P whole", {{"P", S::Whole}, {"Q", S::Whole}, {"P", S::Whole}}, "PQ"},
        {"P, Q, P deltas", {{"P", S::Delta}, {"Q", S::Delta}, {"P", S::Delta}}, "PQP"},
        {"deltas then the whole text", {{"He", S::Delta}, {"llo", S::Delta}, {"Hello", S::Whole}}, "Hello"},
        {"growing snapshots", {{"Th", S::Delta}, {"The", S::Delta}, {"The end", S::Delta}}, "The end"},
        {"short repeats",
         {{"a", S::Delta}, {".", S::Delta}, {" the", S::Delta}, {".", S::Delta}, {" the", S::Delta}},
         "a. the. the"},
        {"whole contains text", {{"b", S::Whole}, {"abc", S::Whole}}, "abc"},
    };
    for (const auto& c : cases) {
        // A new accumulation for each case, since every piece is judged against the text already
        // gathered.
        TextAccumulation acc;
        for (const auto& [piece, source] : c.pieces)
            append_stream_piece(acc, piece, source);
        EXPECT_EQ(acc.text(), c.expected) << c.name;
    }
}

TEST(ResponseReaders, ChatReasoningAndEmptyReasoningText) {
    // The second piece extends the first and replaces it, while the two "." pieces are both
    // appended.
    EXPECT_EQ(collect_chat_reasoning_content(sse(
                  {chat_delta("reasoning_content", "I think"), chat_delta("reasoning_content", "I think so"),
                   chat_delta("reasoning_content", "."), chat_delta("reasoning_content", ".")})),
              "I think so..");
    // A blank piece followed by a payload that is not JSON yields no reasoning.
    EXPECT_FALSE(collect_chat_reasoning_content(sse({chat_delta("reasoning_content", " "), "oops"})));
    // Every chunk carries "reasoning_content": "" beside its text: the text
    // comes through as deltas.
    std::string body;
    // The nested braces build "choices" as a list: a braced list of pairs that start with a string
    // becomes an object, and the further pair of braces around that object makes it the only
    // element of an array.
    for (const char* piece : {"Hello", ", ", "world"}) {
        body += "data: " +
                Json{{"choices", {{{"delta", {{"reasoning_content", ""}, {"content", piece}}}}}}}.dump() +
                "\n\n";
    }
    std::string joined;
    for (const auto payload : {"Hello", ", ", "world"}) {
        const std::string event =
            Json{{"choices", {{{"delta", {{"reasoning_content", ""}, {"content", payload}}}}}}}.dump();
        auto d = decode_stream_event(Chat, event);
        // Both tests are needed: the first rules out a decoding error, the second an event that
        // decoded to no delta.
        ASSERT_TRUE(d && *d);
        EXPECT_EQ((*d)->kind, StreamDeltaKind::Text);
        joined += (*d)->text;
    }
    EXPECT_EQ(joined, "Hello, world");
    // The whole-body reader must agree with the event-by-event decoder on the same chunks.
    EXPECT_EQ(text_or_none(extract_response_text(Chat, body)), "Hello, world");
    // Empty reasoning in every chunk counts as no reasoning at all, not as an empty text.
    EXPECT_FALSE(collect_chat_reasoning_content(body));
}

TEST(ResponseReaders, UsageTokens) {
    struct Case {
        const char* name;
        ProviderApiKind api;
        std::string body;
        std::optional<std::uint64_t> expected;
    };
    // For messages the input and cache counts are added, 10 + 5 = 15, and the 40 output tokens
    // stay out. A sum past 64 bits stops at UINT64_MAX, where plain addition would wrap round to
    // 1. For chat a later zero does not overwrite 12, and an unusable prompt_tokens falls back to
    // input_tokens. Strings may carry spaces and a plus sign, so " +42 " is 42, but signs without
    // digits, minus signs, fractions, booleans and values above 64 bits give no count. A payload
    // that is not JSON is skipped here, unlike in extract_response_text.
    const Case cases[] = {
        {"messages saturating sum of start", Messages,
         sse({R"({"type":"message_start","message":{"usage":{"input_tokens":10,"cache_read_input_tokens":5}}})",
              R"({"type":"message_delta","usage":{"output_tokens":40}})"}),
         15},
        {"messages sum saturates", Messages,
         sse({R"({"usage":{"input_tokens":18446744073709551615,"cache_creation_input_tokens":2}})"}),
         UINT64_MAX},
        {"chat last non-zero", Chat,
         sse({R"({"usage":{"prompt_tokens":12}})", R"({"usage":{"prompt_tokens":0}})"}), 12},
        {"chat only zeros", Chat, sse({R"({"usage":{"prompt_tokens":0}})"}), std::nullopt},
        {"chat falls back to input_tokens", Chat,
         sse({R"({"usage":{"prompt_tokens":"x","input_tokens":7}})"}), 7},
        {"responses nested usage", Responses,
         sse({R"({"type":"response.completed","response":{"usage":{"input_tokens":" +42 "}}})"}), 42},
        {"string with minus", Chat, sse({R"({"usage":{"prompt_tokens":"-3"}})"}), std::nullopt},
        {"string with point", Chat, sse({R"({"usage":{"prompt_tokens":"3.0"}})"}), std::nullopt},
        {"JSON fraction", Chat, sse({R"({"usage":{"prompt_tokens":3.5}})"}), std::nullopt},
        {"above 64 bits", Chat, sse({R"({"usage":{"prompt_tokens":18446744073709551616}})"}), std::nullopt},
        {"string above 64 bits", Chat, sse({R"({"usage":{"prompt_tokens":"18446744073709551616"}})"}),
         std::nullopt},
        {"negative", Chat, sse({R"({"usage":{"prompt_tokens":-1}})"}), std::nullopt},
        {"boolean", Chat, sse({R"({"usage":{"prompt_tokens":true}})"}), std::nullopt},
        {"lone plus", Chat, sse({R"({"usage":{"prompt_tokens":"+"}})"}), std::nullopt},
        {"not JSON skipped", Chat, "data: {\n\n" + sse({R"({"usage":{"prompt_tokens":4}})"}), 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_usage_tokens(c.api, c.body), c.expected) << c.name;
}

TEST(ResponseReaders, Verdicts) {
    // The three expected texts are written out in full, so rewording a message means changing it
    // here too.
    const std::string tool =
        "Provider returned a tool call but no assistant text. This endpoint expects the client to run the "
        "provider "
        "tool call and send the tool result back; Brackwen does not support that provider tool-call loop "
        "yet. Use a "
        "Responses endpoint/model with server-side web search, or choose a model that answers without "
        "provider "
        "tool calls.";
    const std::string events =
        "Provider stream completed with only non-text events and no assistant text. The selected endpoint or "
        "model "
        "may not be compatible with Brackwen's streaming parser.";
    const std::string nothing = "Provider response did not include assistant text";
    // The next four checks show where a tool call is recognised: a stop_reason under "delta", the
    // type of a started content block, a stop_reason under "message" in a payload that has no
    // type, and a chat finish_reason.
    EXPECT_EQ(explain_missing_assistant_text(
                  Messages, sse({R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})"})),
              tool);
    EXPECT_EQ(
        explain_missing_assistant_text(
            Messages, sse({R"({"type":"content_block_start","content_block":{"type":"server_tool_use"}})"})),
        tool);
    EXPECT_EQ(explain_missing_assistant_text(Messages, sse({R"({"message":{"stop_reason":"tool_use"}})"})),
              tool);
    EXPECT_EQ(explain_missing_assistant_text(Chat, sse({R"({"choices":[{"finish_reason":"tool_calls"}]})"})),
              tool);
    // One readable event is enough for this verdict; the broken payload after it changes nothing.
    EXPECT_EQ(explain_missing_assistant_text(Responses, sse({R"({"type":"response.completed"})", "{"})),
              events);
    // An error payload counts as an event without text, so it gets the same explanation.
    EXPECT_EQ(explain_missing_assistant_text(Chat, sse({R"({"error":{"message":"x"}})"})), events);
    // A body with no event and no JSON in it falls through to the shortest message.
    EXPECT_EQ(explain_missing_assistant_text(Chat, "<html>bad gateway</html>"), nothing);

    // Surrounding white space is trimmed before the length is checked, so exactly 2000 characters
    // remain and no truncation mark is added.
    EXPECT_EQ(preview_response_body(" \n" + std::string(2000, 'x') + "\n"), std::string(2000, 'x'));
    EXPECT_EQ(preview_response_body(std::string(2001, 'x')), std::string(2000, 'x') + "...(truncated)");
    std::string wide;
    for (int i = 0; i < 2001; ++i)
        wide += "é";
    // The limit counts characters, not bytes. Each "é" takes two bytes, so 2000 of them are 4000
    // bytes, and cutting at 2000 bytes would fail here.
    EXPECT_EQ(preview_response_body(wide), wide.substr(0, 4000) + "...(truncated)");
}

// The summary strings are kept as golden files, one per case.
TEST(RequestSummary, Golden) {
    // Hands the key to the summarizer with every body. Some bodies below quote the same key in
    // their messages, so the golden files also pin what the summary shows in its place.
    const auto summary = [](const Json& body, ProviderApiKind api) {
        return summarize_request_for_log(body.dump(), api, std::string("sk-secret"));
    };
    // One system message plus those numbered 2 to 12 make twelve. Even numbers are from the user
    // and odd ones from the assistant, and the system role is in capitals to cover its spelling.
    Json twelve = Json::array();
    twelve.push_back(Json{{"role", "SYSTEM"}, {"content", "You are sk-secret helpful."}});
    for (int i = 2; i <= 12; ++i)
        twelve.push_back(Json{{"role", i % 2 ? "assistant" : "user"}, {"content", "m" + std::to_string(i)}});
    // Ten function tools carry their name in the nested object: a bare "plugin_", then t1 to t9.
    // Two more have a top-level name, one beside a numeric type and one with a number as its name.
    Json tools = Json::array();
    for (int i = 0; i < 10; ++i) {
        tools.push_back(Json{{"type", "function"},
                             {"function", {{"name", i == 0 ? "plugin_" : "t" + std::to_string(i)}}}});
    }
    tools.push_back(Json{{"name", "plugin"}, {"type", 5}});
    tools.push_back(Json{{"name", 7}});
    expect_golden("summaries/chat-twelve-messages.txt", summary(Json{{"model", "m"},
                                                                     {"reasoning_effort", "high"},
                                                                     {"stream", true},
                                                                     {"messages", twelve},
                                                                     {"tools", tools}},
                                                                Chat));

    // Holds five messages, as the golden file's name says. They cover empty content, mixed text
    // and image parts, a role that is a number, a second system message after the first, and a key
    // inside the content.
    Json three = Json::array(
        {Json{{"role", "system"}, {"content", ""}},
         Json{{"role", "user"},
              {"content", Json::array({Json{{"type", "text"}, {"text", "a"}},
                                       Json{{"type", "image_url"}, {"image_url", {{"url", "data:"}}}},
                                       Json{{"type", "text"}, {"text", "b"}}})}},
         Json{{"role", 4}, {"content", std::string(321, 'x')}},
         Json{{"role", "SYSTEM"}, {"content", "rules"}},
         Json{{"role", "user"}, {"content", "my key is sk-secret"}}});
    // "stream" is a string here, not a boolean, and there is no model.
    expect_golden("summaries/chat-five-messages.txt",
                  summary(Json{{"messages", three}, {"stream", "yes"}}, Chat));

    // The accented letters make the byte length differ from the number of characters in both the
    // input and the instructions.
    expect_golden("summaries/responses-string-input.txt", summary(Json{{"model", "m"},
                                                                       {"input", "héllo"},
                                                                       {"instructions", "ünï"},
                                                                       {"reasoning", {{"effort", "low"}}},
                                                                       {"stream", true}},
                                                                  Responses));
    // Json::array spells out that a list is meant, since plain braces around a single value may be
    // taken for the value itself.
    expect_golden(
        "summaries/responses-item-input.txt",
        summary(Json{{"input",
                      Json::array({Json{
                          {"role", "user"},
                          {"content", Json::array({Json{{"type", "input_text"}, {"text", "x"}},
                                                   Json{{"type", "input_image"}, {"image_url", "d"}}})}}})}},
                Responses));

    expect_golden(
        "summaries/messages-thinking-off.txt",
        summary(Json{{"model", "c"},
                     {"max_tokens", 4096},
                     {"system", "sys"},
                     {"stream", true},
                     {"messages", Json::array({Json{{"role", "user"}, {"content", std::string(320, 'y')}}})}},
                Messages));
    // Combines a negative max_tokens, thinking together with a reasoning effort, and content made
    // only of tool and image blocks, with no text block.
    expect_golden(
        "summaries/messages-glm.txt",
        summary(Json{{"model", "glm-5"},
                     {"max_tokens", -1},
                     {"thinking", {{"type", "enabled"}}},
                     {"reasoning_effort", "low"},
                     {"messages",
                      Json::array(
                          {Json{{"role", "assistant"},
                                {"content",
                                 Json::array(
                                     {Json{{"type", "tool_use"}, {"id", "t"}, {"input", Json::object()}}})}},
                           Json{{"role", "user"},
                                {"content",
                                 Json::array({Json{{"type", "tool_result"}, {"content", "out"}},
                                              Json{{"type", "image"}, {"source", {{"data", "x"}}}}})}}})}},
                Messages));
    // The body consists of nothing but forty plugin tools, so the summary has to cope with a
    // missing model and missing messages.
    Json many_plugins = Json::array();
    for (int i = 0; i < 40; ++i)
        many_plugins.push_back(Json{{"name", "plugin_" + std::to_string(i)}});
    expect_golden("summaries/messages-forty-plugins.txt", summary(Json{{"tools", many_plugins}}, Messages));

    // Calls the summarizer directly, because the helper above can only pass valid JSON. The body
    // breaks off before its closing brace and still contains the key.
    expect_golden("summaries/not-json.txt",
                  summarize_request_for_log("{\"model\": \"sk-secret\"", Chat, std::string("sk-secret")));
    // This one parses but is an array, and no key is given.
    expect_golden("summaries/not-an-object.txt", summarize_request_for_log("[1]", Responses, std::nullopt));
}

TEST(RequestSummary, ContentHelpers) {
    const Json content = Json::array({Json{{"type", "text"}, {"text", "a"}},
                                      Json{{"type", "image_url"}, {"image_url", {{"url", "x"}}}},
                                      Json{{"type", "text"}, {"text", "b"}}});
    // The two texts are joined with a line feed, so "a\nb" counts three characters, and the image
    // between them is only counted.
    EXPECT_EQ(summarize_message_content(&content, false).dump(),
              R"({"imageCount":1,"kind":"array","textChars":3,"textPreview":"a\nb"})");
    const Json nested{{"type", "tool_result"},
                      {"content", Json::array({Json{{"type", "image"}, {"source", 1}}})}};
    // The image sits inside a tool result, so the count has to descend into nested content. Its
    // source need not be an object for it to count.
    EXPECT_EQ(count_content_images(nested), 1u);
    EXPECT_TRUE(collect_content_texts(nested).empty());
    // A null pointer stands for absent content and gives an empty summary of kind "null" instead
    // of being dereferenced.
    EXPECT_EQ(summarize_message_content(nullptr, true).dump(),
              R"({"imageCount":0,"kind":"null","textChars":0,"textPreview":""})");
    const Json scalar = 5;
    EXPECT_EQ(summarize_message_content(&scalar, false)["kind"], "scalar");
    // Characters are counted by the bytes that begin them (stray
    // continuation bytes begin none), wherever they fall in the text.
    for (std::size_t pad = 0; pad < 10; ++pad) {
        // The characters é, 中, 😀 and z make four, the two stray bytes add none, and the padding
        // adds pad at each end, hence 2 * pad + 4. Moving the start through ten positions would
        // expose a counter that goes wrong at certain offsets. The "z" also ends the \xBF escape;
        // a letter from a to f there would be read as part of it.
        const Json text = std::string(pad, 'a') + "\u00e9\u4e2d\U0001F600\x80\xBFz" + std::string(pad, 'b');
        EXPECT_EQ(summarize_message_content(&text, true)["textChars"], 2 * pad + 4) << pad;
    }
}

}  // namespace
}  // namespace brackwen::provider
