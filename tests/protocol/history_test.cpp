// Conversation history messages and the tagged runtime history entry.

#include "protocol/history.h"

#include <gtest/gtest.h>

#include "record_dump.h"

namespace brackwen::protocol::testing {
namespace {

// The tail of the unknown variant message. It lists the kinds by name and in order, so adding,
// renaming or reordering one means changing this text.
const std::string kUnknownKind =
    "expected one of `workspaceToolRequest`, `workspaceToolResult`, `subagentRequest`, `subagentResult`";

// `images` defaults to an empty list when absent but refuses null, while `runtime` treats null and
// absent alike. Both come last and may be left off an array, so `["user","hi"]` is complete and
// `["user"]` fails at index 1. `{"content":null}` reports the null and not the missing `role`,
// because values are checked before absent keys.
TEST(History, MessageEdgeCases) {
    run_cases(
        read_history_messages,
        {
            {R"([{"role":"user","content":"hi"}])", R"([{"role":"user","content":"hi","images":[]}])"},
            {R"([{"role":"user","content":"hi","runtime":null}])",
             R"([{"role":"user","content":"hi","images":[]}])"},
            {R"([{"role":"user","content":"hi","images":null}])",
             "error: invalid type: null, expected a sequence"},
            {R"([{"role":"user","content":"hi","images":[]}])",
             R"([{"role":"user","content":"hi","images":[]}])"},
            {R"([{"role":"user"}])", "error: missing field `content`"},
            {R"([{"content":null}])", "error: invalid type: null, expected a string"},
            {R"(["hi"])",
             R"(error: invalid type: string "hi", expected struct AiConversationHistoryMessage)"},
            {R"([["user","hi"]])", R"([{"role":"user","content":"hi","images":[]}])"},
            {R"([["user","hi",[]]])", R"([{"role":"user","content":"hi","images":[]}])"},
            {R"([["user","hi",[],null]])", R"([{"role":"user","content":"hi","images":[]}])"},
            {R"([["user"]])",
             "error: invalid length 1, expected struct AiConversationHistoryMessage with 4 elements"},
            {R"([["user","hi",[],null,5]])", "error: invalid length 5, expected fewer elements in array"},
            // An array of entries is read as one positional entry.
            {R"([{"role":"a","content":"c","runtime":[{"kind":"subagentResult"}]}])",
             "error: invalid type: map, expected variant identifier"},
        });
}

// The `kind` tag selects the variant wherever it stands in the object, and its spelling must match
// exactly, including case. Keys that the chosen variant does not have, such as `tool_name` on a
// result, are ignored. `output` and `arguments` must be present, but null is a valid value for
// them, so a missing key and a null one have different outcomes.
TEST(History, RuntimeEntries) {
    auto entry = [](const Json& v) { return deserialize_ai_runtime_history_entry(v); };
    // In the positional form the first element is the tag and the variant's fields follow. A short
    // array is reported by its field count without the tag, so `["subagentResult","c1"]` has
    // length 1. A surplus is reported with the tag included: the tag and four elements for a
    // variant of three fields give length 5. Anyone changing the length checks has to keep these
    // two ways of counting.
    run_cases(
        entry,
        {
            {R"({"kind":"workspaceToolResult","tool_call_id":"c1","output":null})",
             R"({"kind":"workspaceToolResult","tool_call_id":"c1","output":null})"},
            {R"({"kind":"workspaceToolResult","tool_call_id":"c1"})", "error: missing field `output`"},
            {R"({"tool_call_id":"c1","output":{"a":1},"kind":"subagentResult"})",
             R"({"kind":"subagentResult","tool_call_id":"c1","output":{"a":1}})"},
            {R"({"kind":"subagentResult","tool_call_id":"c1","output":1,"tool_name":"x","reasoning_content":"r"})",
             R"({"kind":"subagentResult","tool_call_id":"c1","output":1})"},
            {R"({"kind":"WorkspaceToolRequest","tool_call_id":"c"})",
             "error: unknown variant `WorkspaceToolRequest`, " + kUnknownKind},
            {R"({"kind":"workspace_tool_request","tool_call_id":"c"})",
             "error: unknown variant `workspace_tool_request`, " + kUnknownKind},
            {R"({"kind":"workspaceToolRequest","tool_call_id":"c","arguments":{}})",
             R"({"kind":"workspaceToolRequest","tool_call_id":"c","arguments":{}})"},
            {R"({"kind":"workspaceToolRequest","tool_call_id":"c"})", "error: missing field `arguments`"},
            {R"({"kind":"workspaceToolRequest","tool_call_id":"c","arguments":null})",
             R"({"kind":"workspaceToolRequest","tool_call_id":"c","arguments":null})"},
            {R"({"kind":"workspaceToolRequest","tool_call_id":"c","arguments":"{\"a\":1}","tool_name":"read"})",
             R"({"kind":"workspaceToolRequest","tool_call_id":"c","arguments":"{\"a\":1}","tool_name":"read"})"},
            {R"({"tool_call_id":"c"})", "error: missing field `kind`"},
            {R"({"kind":5})", "error: invalid type: integer `5`, expected variant identifier"},
            {R"("workspaceToolRequest")",
             R"(error: invalid type: string "workspaceToolRequest", expected internally tagged enum AiRuntimeHistoryEntry)"},
            {"null", "error: invalid type: null, expected internally tagged enum AiRuntimeHistoryEntry"},
            {"[]", "error: missing field `kind`"},
            {R"(["subagentResult","c1",null,{"done":true}])",
             R"({"kind":"subagentResult","tool_call_id":"c1","output":{"done":true}})"},
            {R"(["subagentResult","c1"])",
             "error: invalid length 1, expected struct variant AiRuntimeHistoryEntry::SubagentResult with 3 "
             "elements"},
            {R"(["workspaceToolRequest","c1",null,null])",
             "error: invalid length 3, expected struct variant AiRuntimeHistoryEntry::WorkspaceToolRequest "
             "with 5 elements"},
            {R"(["subagentResult","c1",null,1,2])",
             "error: invalid length 5, expected fewer elements in array"},
            {R"(["subagentRequest","c1",null,null,{"tasks":[]}])",
             R"({"kind":"subagentRequest","tool_call_id":"c1","arguments":{"tasks":[]}})"},
            // A bad value is reported before a missing key; the smaller key first.
            {R"({"kind":"workspaceToolRequest","tool_name":5,"request_source":6})",
             "error: invalid type: integer `6`, expected a string"},
        });
}

// Looks at the stored members directly instead of at a dump, which leaves out unset fields and so
// says less about how they are held.
TEST(History, EntryVariantsHoldTheirFields) {
    const auto message = read_history_message(parse(
        R"({"role":"assistant","content":"","runtime":{"kind":"workspaceToolRequest","tool_call_id":"c",)"
        R"("arguments":{"path":"a"},"request_source":"native"}})"));
    ASSERT_TRUE(message.ok()) << message.message();
    // Must hold before the entry is dereferenced in the next step.
    ASSERT_TRUE(message->runtime.has_value());
    // get_if returns null when the variant holds another alternative, so this proves the type
    // chosen by the tag, and the assertion after it protects the member checks that follow.
    const auto* request = std::get_if<WorkspaceToolRequestEntry>(&*message->runtime);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->tool_call_id, "c");
    // An absent name stays unset and does not turn into an empty string.
    EXPECT_FALSE(request->tool_name.has_value());
    EXPECT_EQ(request->request_source, std::optional<std::string>("native"));
    // The arguments are kept as a JSON value, so they are compared with a parsed object and not
    // with text.
    EXPECT_EQ(request->arguments, parse(R"({"path":"a"})"));
    EXPECT_EQ(*read_runtime_history_kind("subagentRequest"), AiRuntimeHistoryKind::SubagentRequest);
}

}  // namespace
}  // namespace brackwen::protocol::testing
