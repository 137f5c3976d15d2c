/*
 * Checks the JSON request bodies built for the chat, responses and messages dialects, and the
 * writers that turn them into text. Golden tests pass a turn through the builders and compare the
 * dump with a stored file; smaller tests pin single rules of trimming, history replay and
 * thinking. The last group holds image data by reference: markers go into the body, the dumped
 * text is cut at them, and the joined pieces must equal the ordinary dump. A turn refers to its
 * history and images without copying them, so those vectors must outlive it.
 */
#include <gtest/gtest.h>

#include "agent/provider/body_text.h"
#include "agent/provider/request_bodies.h"
#include "golden.h"

namespace brackwen::provider {
namespace {

using protocol::SubagentRequestEntry;
using protocol::SubagentResultEntry;
using protocol::WorkspaceToolRequestEntry;
using protocol::WorkspaceToolResultEntry;
using testing::expect_golden;

// The order matters: the provider search test pairs each index here with the tool declaration at
// the same index.
constexpr const char* kDialects[] = {"chat", "responses", "messages"};

// The body of each dialect for one turn: chat and responses take the model
// and effort, messages also its token limit and thinking flag.
Json body_of(std::string_view dialect, const ModelTurnRequest& turn, MessagesSettings settings = {},
             const BodyOptions& options = {}) {
    // The settings arrive by value, so filling the gaps here leaves the caller's object alone.
    // Only empty fields are filled: a test that passes "medium" keeps it, and the token limit and
    // thinking flag stay as given.
    if (settings.model.empty()) settings.model = "mock-model";
    if (settings.reasoning_effort.empty()) settings.reasoning_effort = "high";
    if (dialect == "chat")
        return build_chat_completions_request_body(settings.model, settings.reasoning_effort, turn, options);
    if (dialect == "responses")
        return build_responses_request_body(settings.model, settings.reasoning_effort, turn, options);
    // Any name other than the two above ends here, so a misspelt dialect would give a messages
    // body and no error.
    return build_messages_request_body(settings, turn, options);
}

// Compares one scenario in each dialect with its own file, for example "history-no-tools" in chat
// with bodies/history-no-tools.chat.json. The settings are left at their defaults, so body_of
// supplies the model and effort.
void expect_bodies(const std::string& scenario, const ModelTurnRequest& turn, const BodyOptions& options = {}) {
    for (const char* dialect : kDialects) {
        SCOPED_TRACE(dialect);
        expect_golden("bodies/" + scenario + "." + dialect + ".json", body_of(dialect, turn, {}, options).dump());
    }
}

// A model turn that asks for English replies.
ModelTurnRequest english_turn(std::string_view prompt, std::string_view system = {}) {
    // History, images and editor context are left for the test to set.
    ModelTurnRequest turn;
    turn.prompt_text = prompt;
    turn.system_prompt = system;
    turn.english = true;
    return turn;
}

// The payload is appended as it is, so a test can pass a short or odd one and find the same
// characters in the body.
AiImageAttachment png(std::string payload) {
    return {"image/png", "data:image/png;base64," + std::move(payload)};
}

// A record without a runtime entry, which is replayed from its role and text alone.
AiConversationHistoryMessage plain(std::string role, std::string content) {
    return {std::move(role), std::move(content), {}, std::nullopt};
}

// The role is assistant for requests and results alike; the entry's type is what tells a call from
// its outcome.
AiConversationHistoryMessage with_entry(std::string content, protocol::AiRuntimeHistoryEntry entry) {
    return {"assistant", std::move(content), {}, std::move(entry)};
}

// A user request, a read_file call with its object result, an answer, then a
// delegation whose result is a plain string.
std::vector<AiConversationHistoryMessage> tool_history() {
    // The request and its result are tied by the same tool_call_id, and the delegation below uses
    // a second id so that the two pairs stay apart.
    WorkspaceToolRequestEntry call;
    call.tool_call_id = "call_read_1";
    call.tool_name = "read_file";
    // This reasoning has text inside its line breaks, while the delegation's is blank only, so one
    // history covers both the sent and the dropped case.
    call.reasoning_content = "\nThe user wants the entry point.\n";
    call.arguments = Json{{"path", "src/main.cpp"}};
    WorkspaceToolResultEntry result;
    result.tool_call_id = "call_read_1";
    result.output = Json{{"path", "src/main.cpp"}, {"content", "int main() { return 0; }\n"}, {"ok", true}};
    SubagentRequestEntry delegate;
    delegate.tool_call_id = "call_delegate_2";
    delegate.reasoning_content = " \n ";
    delegate.arguments =
        Json{{"tasks", Json::array({Json{{"prompt", "List the tests"}, {"name", "tests"}}})}};
    SubagentResultEntry delegated;
    delegated.tool_call_id = "call_delegate_2";
    // A string with quotes and a non-ASCII letter shows how plain output is escaped, in contrast
    // to the object result above.
    delegated.output = "3 tests \"found\", ümlaut kept";
    return {
        plain("user", "  What does main do?  "),
        with_entry("", call),
        with_entry("Read src/main.cpp.", result),
        plain("assistant", "It returns zero."),
        with_entry("", delegate),
        with_entry("", delegated),
    };
}

TEST(RequestBodies, GoldenBodiesInAllDialects) {
    // The plainest turn: no history, images or editor context, so this golden shows the frame the
    // others add to.
    const ModelTurnRequest empty = english_turn("Explain the build.", "You are a careful assistant.");
    expect_bodies("empty-history-english", empty);

    ModelTurnRequest chinese;
    // The blanks around the prompt and the blank lines around the editor context are deliberate
    // input: the prompt keeps its own, the context loses its outer blank lines.
    chinese.prompt_text = "  解释这个函数 \n";
    chinese.english = false;
    chinese.editor_context = "\n\n  File: src/a.cpp\nline 3\n \n\n";
    chinese.system_prompt = "";
    const std::vector<AiImageAttachment> two_images = {png("iVBORw0KGgo="),
                                                       {"image/jpeg", "data:image/jpeg;base64,/9j/4AAQ"}};
    chinese.images = two_images;
    expect_bodies("chinese-context-two-images", chinese);

    ModelTurnRequest tools = english_turn("Now summarise.", "System.");
    // Kept in a named variable because the turn only refers to it; assigning the temporary
    // directly would leave the turn with a dangling history.
    const auto history = tool_history();
    tools.history = history;
    // The same history is written twice and only tools_declared differs, so a difference between
    // the two sets of files comes from that flag.
    expect_bodies("history-tools-declared", tools, {.tools_declared = true});
    expect_bodies("history-no-tools", tools, {.tools_declared = false});
}

TEST(RequestBodies, GoldenMessagesThinkingAndImages) {
    ModelTurnRequest turn = english_turn("Look at these.", "System.");
    // The turn is captured by reference, so the images assigned further down reach only the last
    // golden; the first three are written without any.
    const auto golden = [&](const std::string& name, MessagesSettings settings) {
        expect_golden("bodies/" + name + ".messages.json",
                      build_messages_request_body(settings, turn).dump());
    };
    // The padded, upper-case name still counts as a GLM model, and the effort "minimal" is one
    // that the messages mapping changes, to "low".
    golden("glm-minimal", {" GLM-5.2 ", "minimal", 2048, true});
    golden("xhigh", {"claude-like-1", "xhigh", 4096, true});
    // Differs from the case before only in the thinking flag, which isolates its effect on the
    // body.
    golden("thinking-off", {"claude-like-1", "xhigh", 4096, false});
    const std::vector<AiImageAttachment> images = {
        {"image/jpeg", "data:image/jpeg;base64,/9j/4AAQ"},
        {"application/octet-stream", "data:image/gif;base64,R0lGOD"},
        {"Image/png", "data:;base64,AAAA"},
        {"image/png", "data:image/png,AAAA"},
        {"image/png", "data:image/png;base64,  \t"},
        {"image/png", "https://example.com/a.png"},
        {"image/png", ""},
    };
    // Only the first two entries have a base64 data URL with a type and a payload, and the second
    // names another type than its attachment. The rest lack the type, the base64 mark, the
    // payload, the data scheme or the whole URL.
    turn.images = images;
    golden("data-urls", {"claude-like-1", "high", 4096, false});
}

TEST(RequestBodies, GoldenProviderSearchWithOneDeclaration) {
    const ModelTurnRequest turn = english_turn("Search the web.", "System.");
    const BodyOptions search{.provider_web_search = true};
    const Json schema{{"type", "object"},
                      {"properties", {{"path", {{"type", "string"}}}}},
                      {"required", Json::array({"path"})}};
    // One tool in the three shapes, in the order of kDialects: chat nests it under "function",
    // responses keeps the fields flat beside "type", and messages has no "type" and calls the
    // schema "input_schema".
    const Json declarations[] = {
        Json{{"type", "function"},
             {"function", {{"name", "read_file"}, {"description", "Read a file."}, {"parameters", schema}}}},
        Json{{"type", "function"},
             {"name", "read_file"},
             {"description", "Read a file."},
             {"parameters", schema}},
        Json{{"name", "read_file"}, {"description", "Read a file."}, {"input_schema", schema}},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(kDialects[i]);
        // The model and effort are both set, so body_of replaces neither and "medium" reaches all
        // three dialects.
        Json body = body_of(kDialects[i], turn, {"mock-model", "medium", 4096, false}, search);
        // The tool is added to the finished body, so the golden shows it together with what
        // provider_web_search has already put there.
        append_request_tool(body, declarations[i]);
        expect_golden(std::string("bodies/provider-search.") + kDialects[i] + ".json", body.dump());
    }
}

TEST(RequestBodies, UserTurnText) {
    // An empty context leaves out its whole section, and the prompt keeps its surrounding blanks:
    // " x " comes out as " x ".
    EXPECT_EQ(build_user_turn_text(true, "", " x "),
              "Please answer in English unless the user explicitly asks for another language.\n\nUser "
              "request:\n x ");
    EXPECT_EQ(
        build_user_turn_text(true, " \n\t\u3000", "x"),
        "Please answer in English unless the user explicitly asks for another language.\n\nUser request:\nx");
    // Only the language sentence changes with the flag; the section labels stay English. The
    // context is stripped of its outer line breaks, so "\n\nctx\n\n" becomes "ctx".
    EXPECT_EQ(
        build_user_turn_text(false, "\n\nctx\n\n", "y"),
        "请使用简体中文回答用户，除非用户明确要求其他语言。\n\nEditor context:\nctx\n\nUser request:\ny");
}

TEST(RequestBodies, AppendRequestTool) {
    // The body starts without a "tools" key, so the first call has to create the list.
    Json body = Json::object();
    append_request_tool(body, Json{{"name", "a"}});
    EXPECT_EQ(body["tools"].dump(), R"([{"name":"a"}])");
    // A value that is not a list is replaced by a new one, which is why "a" is gone and only "b"
    // remains. Later calls append in call order.
    body["tools"] = "not a list";
    append_request_tool(body, Json{{"name", "b"}});
    EXPECT_EQ(body["tools"].dump(), R"([{"name":"b"}])");
    append_request_tool(body, Json{{"name", "c"}});
    append_request_tool(body, Json{{"name", "d"}});
    EXPECT_EQ(body["tools"].dump(), R"([{"name":"b"},{"name":"c"},{"name":"d"}])");
}

TEST(RequestBodies, ResponsesInputIsAStringUnlessAnItemOrImageExists) {
    ModelTurnRequest turn = english_turn("u");
    // Without history or images the prompt alone is sent, as a bare string and not as a list with
    // one item.
    EXPECT_TRUE(build_responses_request_body("m", "e", turn)["input"].is_string());
    // Records that produce nothing leave the input a string.
    const std::vector<AiConversationHistoryMessage> history = {plain("system", "s"), plain("User", "x"),
                                                               plain("assistant", " \n"), plain("user", "\u3000")};
    // The system record and the blank texts give no item. "User" has text but gives none either,
    // because roles are matched with their case.
    turn.history = history;
    EXPECT_TRUE(build_responses_request_body("m", "e", turn)["input"].is_string());
    const std::vector<AiImageAttachment> images = {png("AA")};
    turn.images = images;
    // One image is enough to turn the input into a list. The single item is the user turn, with
    // its text at content[0] and the image at content[1].
    const Json with_image = build_responses_request_body("m", "e", turn)["input"];
    ASSERT_TRUE(with_image.is_array());
    ASSERT_EQ(with_image.size(), 1u);
    EXPECT_EQ(with_image[0]["content"][1].dump(),
              R"({"image_url":"data:image/png;base64,AA","type":"input_image"})");
}

TEST(RequestBodies, ChatKeepsEveryImageAndTheSystemMessage) {
    ModelTurnRequest turn = english_turn("u");
    const std::vector<AiImageAttachment> images = {{"image/png", ""}, png("AA")};
    turn.images = images;
    const Json body = build_chat_completions_request_body("", "", turn);
    // An empty system prompt still gets its message, so the user turn is at index 1. Json sorts
    // object keys, which is why "content" stands before "role" in the expected text.
    EXPECT_EQ(body["messages"][0].dump(), R"({"content":"","role":"system"})");
    const Json& content = body["messages"][1]["content"];
    // Three parts: the text and both images. The image with an empty URL is kept here, unlike the
    // malformed ones that the messages dialect drops.
    ASSERT_EQ(content.size(), 3u);
    EXPECT_EQ(content[1].dump(), R"({"image_url":{"url":""},"type":"image_url"})");
    EXPECT_FALSE(body.contains("web_search_options"));
}

TEST(RequestBodies, HistoryReplayEdges) {
    // A tool request without a tool name is replayed as its plain record.
    WorkspaceToolRequestEntry unnamed;
    // The tool name stays empty while tools are declared in the calls below, so the missing name
    // alone causes the fallback. The legacy text is trimmed on the way.
    unnamed.tool_call_id = "c";
    unnamed.arguments = Json::object();
    const auto record = with_entry(" legacy text ", unnamed);
    EXPECT_EQ(build_chat_messages(record, true)->dump(), R"({"content":"legacy text","role":"assistant"})");
    EXPECT_EQ(build_responses_input(record, true)->dump(), R"({"content":"legacy text","role":"assistant"})");

    // A user record with blank text and an image keeps the image part alone;
    // an assistant record with blank text and an image gives nothing.
    AiConversationHistoryMessage user_image{"user", " ", {png("AA")}, std::nullopt};
    EXPECT_EQ(
        build_chat_messages(user_image, false)->dump(),
        R"({"content":[{"image_url":{"url":"data:image/png;base64,AA"},"type":"image_url"}],"role":"user"})");
    AiConversationHistoryMessage assistant_image{"assistant", " ", {png("AA")}, std::nullopt};
    // An empty result means that the record is skipped, and callers must test for it before
    // dereferencing.
    EXPECT_FALSE(build_chat_messages(assistant_image, false));
    EXPECT_FALSE(build_responses_input(assistant_image, false));

    // Reasoning of blanks only is not sent; with text it is sent whole.
    EXPECT_FALSE(
        chat_tool_call_message("i", "n", Json::object(), std::string(" \n ")).contains("reasoning_content"));
    EXPECT_EQ(chat_tool_call_message("i", "n", Json::object(), std::string("\nwhy\n"))["reasoning_content"],
              "\nwhy\n");
    EXPECT_EQ(json_value_text(Json("a\"b")), R"("a\"b")");
    EXPECT_EQ(json_value_text(Json{{"b", 1}, {"a", "é"}}), "{\"a\":\"é\",\"b\":1}");
}

TEST(RequestBodies, MessagesDropsAUserRecordLeftWithNoContent) {
    // Blank text and only malformed images would be an empty content list,
    // which messages services refuse.
    AiConversationHistoryMessage broken{"user", "  ", {{"image/png", "https://x/y.png"}}, std::nullopt};
    // The history is taken as a span, so a single record can be passed without building a vector.
    EXPECT_TRUE(build_messages_history(std::span(&broken, 1), false).empty());
    AiConversationHistoryMessage good{"user", "  ", {png("AA")}, std::nullopt};
    // The text is just as blank here, so the usable image alone keeps the record.
    ASSERT_EQ(build_messages_history(std::span(&good, 1), false).size(), 1u);
}

TEST(RequestBodies, GlmModelTest) {
    struct Case {
        const char* model;
        bool glm;
    };
    const Case cases[] = {
        {"glm-5.2", true}, {" GLM-5 ", true},        {"zhipu/glm-4", true}, {"\u3000glm-x\u00a0", true},
        {"glm5", false},   {"my-glm-5", false},      {"", false},           {"x/GLM-", true},
        {"glm", false},    {"vendor\\glm-1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_glm_model(c.model), c.glm) << c.model;
    // Only exact lower-case names are mapped; others, such as "XHIGH" or an empty effort, pass
    // through unchanged.
    EXPECT_EQ(map_messages_reasoning_effort("xhigh"), "max");
    EXPECT_EQ(map_messages_reasoning_effort("minimal"), "low");
    EXPECT_EQ(map_messages_reasoning_effort("XHIGH"), "XHIGH");
    EXPECT_EQ(map_messages_reasoning_effort(""), "");
}

TEST(RequestBodies, MessagesThinkingBlocksGoBeforeTheToolUse) {
    WorkspaceToolRequestEntry call;
    call.tool_call_id = "toolu_1";
    call.tool_name = "read_file";
    call.arguments = Json{{"path", "a"}};
    // Both kinds of block are captured here, because they must come back with every field intact
    // and in their original order.
    call.provider_thinking_blocks = {
        Json{{"type", "thinking"}, {"thinking", "Let me look."}, {"signature", "sig=="}},
        Json{{"type", "redacted_thinking"}, {"data", "opaque"}}};
    WorkspaceToolResultEntry result;
    result.tool_call_id = "toolu_1";
    result.output = "ok";
    ModelTurnRequest turn = english_turn("go on");
    BodyOptions options{.tools_declared = true};
    std::vector<AiConversationHistoryMessage> history = {plain("user", "read a"), with_entry("", call),
                                                         with_entry("", result)};
    turn.history = history;
    const Json body = build_messages_request_body({"claude-like-1", "high", 4096, true}, turn, options);
    EXPECT_EQ(body["thinking"].dump(), R"({"type":"adaptive"})");
    // Index 1 is the assistant message, after the user's "read a". The blocks come first in
    // captured order, then the tool_use with the same id.
    EXPECT_EQ(body["messages"][1]["content"].dump(),
              R"([{"signature":"sig==","thinking":"Let me look.","type":"thinking"},)"
              R"({"data":"opaque","type":"redacted_thinking"},)"
              R"({"id":"toolu_1","input":{"path":"a"},"name":"read_file","type":"tool_use"}])");

    // Without captured blocks the body is sent without thinking.
    history[1] = with_entry("", [&] {
        // A copy is cleared so that the original call keeps its blocks. The turn refers to the
        // history vector, so replacing this element changes the next body without assigning
        // turn.history again.
        auto bare = call;
        bare.provider_thinking_blocks.clear();
        return bare;
    }());
    const Json bare = build_messages_request_body({"glm-5", "high", 4096, true}, turn, options);
    // The flag is on and the effort is "high", yet the effort fields disappear along with
    // thinking; the replayed tool use is then the only content.
    EXPECT_FALSE(bare.contains("thinking"));
    EXPECT_FALSE(bare.contains("output_config"));
    EXPECT_FALSE(bare.contains("reasoning_effort"));
    EXPECT_EQ(bare["messages"][1]["content"].size(), 1u);

    // Without tools declared the entries are not replayed as tool uses, so
    // nothing stops thinking.
    options.tools_declared = false;
    EXPECT_TRUE(build_messages_request_body({"glm-5", "high", 4096, true}, turn, options).contains("thinking"));
}

}  // namespace
}  // namespace brackwen::provider

namespace brackwen::provider {
namespace {

// A body built with the images held by reference, cut into pieces and
// joined again, is byte for byte the body written with the images copied
// in; each image's data that JSON writes as it is stands as a piece of its
// own, pointing into the turn's images and history.
TEST(BodyPieces, JoinedPiecesAreTheWrittenBodyInEveryDialect) {
    // The last two payloads contain a quote and non-ASCII bytes, so they go into the text by copy
    // and are not held by reference.
    const std::vector<AiImageAttachment> images = {png("iVBORw0KGgo="),
                                                   {"image/jpeg", "data:image/jpeg;base64,/9j/4AAQ"},
                                                   {"image/png", "data:image/png;base64,AB\"CD"},
                                                   {"image/png", "data:image/png;base64,\xc3\xa9t\xc3\xa9"}};
    AiConversationHistoryMessage earlier = plain("user", "Screens:");
    // Images in an earlier message must be held as well, not only those of the current turn.
    earlier.images = {png("QUJD"), png("REVG")};
    const std::vector<AiConversationHistoryMessage> history = {earlier, plain("assistant", "Seen.")};
    // Tells by address, not by content, whether a piece lies inside one of the given data URLs; a
    // copy with equal bytes would not count.
    const auto points_into = [](std::string_view piece, const std::vector<AiImageAttachment>& from) {
        for (const auto& image : from)
            if (piece.data() >= image.data_url.data() && piece.data() < image.data_url.data() + image.data_url.size())
                return true;
        return false;
    };
    for (const char* dialect : kDialects) {
        SCOPED_TRACE(dialect);
        ModelTurnRequest turn = english_turn("Compare them.", "System.");
        turn.images = images;
        turn.history = history;
        // Built without image_data, so this is the reference text with each image copied in.
        const std::string whole = body_of(dialect, turn).dump();
        // A new object for each dialect, since the builder registers its held images in it and cut
        // expects exactly those markers. The body must be built with the same object that then
        // cuts it.
        BodyPieces pieces;
        ASSERT_TRUE(pieces.cut(body_of(dialect, turn, {}, {.image_data = &pieces}).dump()));
        EXPECT_EQ(pieces.joined(), whole);
        EXPECT_EQ(pieces.size(), whole.size());
        std::size_t held = 0;
        for (const auto piece : pieces.pieces())
            held += points_into(piece, images) || points_into(piece, history[0].images);
        // Two of the turn's images and both of the history's; the quote and
        // the non-ASCII data are copied into the text.
        EXPECT_EQ(held, 4u);
    }
}

TEST(BodyPieces, CutRefusesATextWithoutEachMarkerOnceInOrder) {
    BodyPieces pieces;
    const std::string first = pieces.hold("QUJD");
    const std::string second = pieces.hold("REVG");
    // Text that JSON would have to escape comes back unchanged and leaves no marker, so the cuts
    // below need only the first two.
    EXPECT_EQ(pieces.hold("not \"verbatim\""), "not \"verbatim\"");
    // The three refusals are a missing marker, two in the wrong order and one that appears twice.
    EXPECT_FALSE(pieces.cut(Json::array({first}).dump()));
    EXPECT_FALSE(pieces.cut(Json::array({second, first}).dump()));
    EXPECT_FALSE(pieces.cut(Json::array({first, second, first}).dump()));
    // The refused cuts leave the held values in place, so the same object still succeeds with a
    // correct text.
    ASSERT_TRUE(pieces.cut(Json::array({first, "x", second}).dump()));
    EXPECT_EQ(pieces.joined(), R"(["QUJD","x","REVG"])");
}

// A value held as written text stands in the body where its marker string
// stood, quotes and all, in order beside held image data; a marker inside a
// longer string is no whole value and the cut is refused.
TEST(BodyPieces, WrittenValuesStandWhereTheirMarkerStringStood) {
    BodyPieces pieces;
    const std::string image = pieces.hold("QUJD");
    // This marker gives way together with its quotes, so the list stands as a list; the image's
    // marker gives up only its characters and stays inside a string.
    const std::string tools = pieces.hold_written(R"([{"a":1},"x"])");
    // Json writes "img" before "tools", which matches the order in which the two values were held,
    // as cut requires.
    ASSERT_TRUE(pieces.cut(Json{{"img", image}, {"tools", tools}}.dump()));
    EXPECT_EQ(pieces.joined(), R"({"img":"QUJD","tools":[{"a":1},"x"]})");
    // Text before or after the marker makes it part of a longer string, so there is no whole value
    // to replace.
    EXPECT_FALSE(pieces.cut(Json{{"img", image}, {"tools", "x" + tools}}.dump()));
    EXPECT_FALSE(pieces.cut(Json{{"img", image}, {"tools", tools + "x"}}.dump()));
}

// The body writer gives the general writer's text byte for byte: every
// escape, control characters as lower-case \u00xx, DEL and valid UTF-8 as
// they are, numbers of every kind, empty and nested containers, keys in
// order; and it fails as the general writer does on text that is not UTF-8.
TEST(BodyText, WritesWhatTheGeneralWriterWrites) {
    // Built by a loop because the range starts at the null character, which would end a string
    // literal converted to std::string.
    std::string controls;
    for (int c = 0; c < 0x20; ++c)
        controls.push_back(static_cast<char>(c));
    // The numbers include the smallest signed and largest unsigned 64-bit values; the smallest is
    // written as a subtraction because its digits alone do not fit a signed literal. -0.0 and 3.0
    // check that floats keep their sign and their decimal part.
    const Json cases[] = {
        nullptr,
        true,
        Json::object(),
        Json::array(),
        Json{{"z", 1}, {"a", -9223372036854775807LL - 1}, {"m", 18446744073709551615ULL}},
        Json{{"f", 0.5}, {"g", 1e300}, {"h", -0.0}, {"i", 3.0}, {"j", 0.1 + 0.2}},
        Json{{"s", controls + "\"\\/\x7f end"}},
        Json{{"k\n\"ey", "v"}, {"", ""}},
        Json{{"text", "汉字 ✓ \xF0\x9F\x98\x80 é \xEF\xBF\xBF \xF4\x8F\xBF\xBF"}},
        Json{{"messages",
              Json::array({Json{{"role", "user"}, {"content", Json::array({Json::object(), nullptr})}}})},
             {"tools", Json::array({Json{{"type", "function"}, {"strict", false}}})}},
        Json::binary({1, 2, 3}),
    };
    for (const Json& value : cases) {
        SCOPED_TRACE(value.dump());
        // The library's own dump is the reference, so no expected text has to be kept by hand.
        EXPECT_EQ(write_body_text(value), value.dump());
    }
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "a\xFF", "\x80"}) {
        // The trace prints the bytes in escaped form, because dumping the value, as the loop above
        // does, would itself throw here.
        SCOPED_TRACE(::testing::PrintToString(std::string(bad)));
        // Valid text stands before the bad bytes, so the check must reach beyond the start of the
        // string.
        const Json value = {{"text", std::string("ok ") + bad}};
        // The general writer is checked first, which proves that the input is bad by its rules
        // before the body writer is held to the same exception type.
        EXPECT_THROW(value.dump(), Json::type_error);
        EXPECT_THROW(write_body_text(value), Json::type_error);
    }
}

}  // namespace
}  // namespace brackwen::provider
