// Golden bytes of the records with their own writer: the chat response, the
// three command replies, the capability cache entry, the stream event fields
// and the plugin inventory items.

#include <gtest/gtest.h>

#include "protocol/chat_request.h"
#include "protocol/command_replies.h"
#include "protocol/plugin_items.h"
#include "protocol/stream_fields.h"
#include "protocol/tool_transport.h"
#include "record_dump.h"

namespace brackwen::protocol::testing {
namespace {

TEST(Replies, ChatResponseInsertsEventsRaw) {
    AiStreamEvent done;
    done.type = "done";
    done.status = "done";
    const std::string event = write_stream_event(done);
    EXPECT_EQ(write_chat_response({"session-1", {R"({"type":"meta","b":1,"a":2})", event}}),
              R"({"sessionId":"session-1","events":[{"type":"meta","b":1,"a":2},)" + event + "]}");
    EXPECT_EQ(write_chat_response({"s", {}}), R"({"sessionId":"s","events":[]})");
}

TEST(Replies, CommandReplies) {
    EXPECT_EQ(write_connection_test_result({false, "Base URL is invalid", std::nullopt}),
              R"({"ok":false,"message":"Base URL is invalid","normalizedBaseUrl":null})");
    EXPECT_EQ(write_connection_test_result({true, "ok", "https://api.example.test/v1"}),
              R"({"ok":true,"message":"ok","normalizedBaseUrl":"https://api.example.test/v1"})");
    EXPECT_EQ(write_provider_model_list({"https://x/v1", {}}),
              R"({"normalizedBaseUrl":"https://x/v1","models":[]})");
    EXPECT_EQ(write_provider_model_list({"https://x/v1", {{"b"}, {"a"}}}),
              R"({"normalizedBaseUrl":"https://x/v1","models":[{"id":"b"},{"id":"a"}]})");
    SlashCommandList list;
    list.commands.push_back({"internal:web-search", AiSlashCommandDomain::Internal, "web", "Web search",
                             "Search", "Use web search", true});
    list.commands.push_back({"skill:x", AiSlashCommandDomain::WorkspaceSkill, "x", "X", "", "", false});
    EXPECT_EQ(
        write_slash_command_list(list),
        R"({"commands":[{"id":"internal:web-search","domain":"internal","name":"web","label":"Web search",)"
        R"("description":"Search","prompt":"Use web search","allowEmptyMessage":true},)"
        R"({"id":"skill:x","domain":"workspaceSkill","name":"x","label":"X","description":"","prompt":"",)"
        R"("allowEmptyMessage":false}]})");
    // What is written reads back as the same selections.
    const auto back = read_slash_commands(parse(write_slash_command_list(list))["commands"]);
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(*back, list.commands);
}

TEST(StreamEventFields, EveryKeyIsWrittenNullWhenAbsent) {
    AiStreamEvent event;
    event.type = "delta";
    event.text = "hi";
    EXPECT_EQ(write_stream_event(event),
              R"({"type":"delta","sessionId":null,"messageId":null,"turnId":null,"model":null,)"
              R"("reasoningEffort":null,"phase":null,"outcome":null,"blocker":null,"text":"hi",)"
              R"("contextSummary":null,"inputTokenStats":null,"inputImageCount":null,"toolResult":null,)"
              R"("toolName":null,"toolCallId":null,"toolActionKey":null,"toolPhase":null,"toolOk":null,)"
              R"("subagent":null,"patch":null,"modifiedFiles":null,"error":null,"status":null})");
}

std::string in_object(void (*write)(JsonWriter&)) {
    JsonWriter writer;
    writer.begin_object().field("type", "x");
    write(writer);
    writer.end_object();
    return std::move(writer).text();
}

TEST(StreamEventFields, FieldWriters) {
    EXPECT_EQ(in_object([](JsonWriter& w) {
                  serialize_blocker_field(w, RunBlocker{"stalled", std::nullopt});
              }),
              R"({"type":"x","blocker":{"reason":"stalled","nextAction":null}})");
    EXPECT_EQ(in_object([](JsonWriter& w) { serialize_input_token_stats_field(w, InputTokenStats{1234}); }),
              R"({"type":"x","inputTokenStats":{"usedTokens":1234}})");
    EXPECT_EQ(in_object([](JsonWriter& w) { serialize_input_image_count_field(w, 2); }),
              R"({"type":"x","inputImageCount":2})");
    EXPECT_EQ(in_object([](JsonWriter& w) { serialize_input_image_count_field(w, std::nullopt); }),
              R"({"type":"x","inputImageCount":null})");
    EXPECT_EQ(
        in_object([](JsonWriter& w) { serialize_modified_files_field(w, std::vector<AiModifiedFile>{}); }),
        R"({"type":"x","modifiedFiles":[]})");
    EXPECT_EQ(in_object([](JsonWriter& w) { serialize_modified_files_field(w, std::nullopt); }),
              R"({"type":"x","modifiedFiles":null})");
    EXPECT_EQ(
        in_object([](JsonWriter& w) {
            AiModifiedFile file;
            file.path = "/w/a.txt";
            file.name = "a.txt";
            file.status = FileChangeKind::Added;
            file.unified_diff = "+x\n";
            file.additions = 1;
            file.restore_contents = std::optional<std::string>();  // written as null
            serialize_modified_files_field(w, std::vector<AiModifiedFile>{file});
        }),
        R"({"type":"x","modifiedFiles":[{"path":"/w/a.txt","name":"a.txt","status":"added","oldPath":null,)"
        R"("unifiedDiff":"+x\n","additions":1,"deletions":0,"truncated":null,"external":null,)"
        R"("restoreContents":null,"afterSha256":null}]})");
    EXPECT_EQ(
        in_object([](JsonWriter& w) {
            serialize_subagent_field(
                w, AiStreamSubagent{"t1", "scan", std::nullopt, "do", "p", std::nullopt, "m", std::nullopt,
                                    "running", std::nullopt, std::nullopt});
        }),
        R"({"type":"x","subagent":{"id":"t1","name":"scan","role":null,"prompt":"do","providerId":"p",)"
        R"("modelId":null,"model":"m","reasoningEffort":null,"status":"running","result":null,"error":null}})");
    EXPECT_EQ(in_object([](JsonWriter& w) {
                  serialize_patch_field(w, AiPatchProposal{"p1", "s", "m", "/a", "@@", 1, 2, "x", "y"});
              }),
              R"({"type":"x","patch":{"id":"p1","sessionId":"s","messageId":"m","path":"/a","diff":"@@",)"
              R"("rangeStart":1,"rangeEnd":2,"expectedText":"x","replacementText":"y"}})");
}

TEST(StreamEventFields, ToolResultAndApprovalRequest) {
    AiStreamToolResult result{"read_file", true, std::nullopt, std::nullopt, std::nullopt};
    JsonWriter a;
    write_tool_result(a, result);
    EXPECT_EQ(a.text(), R"({"name":"read_file","ok":true,"createdFile":null,"externalFileRequest":null})");

    result.model_result = Json();  // a present null is written
    JsonWriter b;
    write_tool_result(b, result);
    EXPECT_EQ(
        b.text(),
        R"({"name":"read_file","ok":true,"createdFile":null,"externalFileRequest":null,"modelResult":null})");

    result.created_file = AiCreatedFile{"/w/n.txt", "n.txt"};
    result.model_result = parse(R"({"b":1,"a":[true]})");
    result.external_file_request = AiExternalFileAccessRequest{
        "/etc/x", "read", "r", std::nullopt, std::nullopt, std::vector<std::string>{"/etc/x", "/etc/y"}};
    JsonWriter c;
    c.begin_object();
    serialize_tool_result_field(c, result);
    c.end_object();
    EXPECT_EQ(
        c.text(),
        R"({"toolResult":{"name":"read_file","ok":true,"createdFile":{"path":"/w/n.txt","name":"n.txt"},)"
        R"("externalFileRequest":{"path":"/etc/x","operation":"read","reason":"r","paths":["/etc/x","/etc/y"]},)"
        R"("modelResult":{"a":[true],"b":1}}})");

    EXPECT_EQ(
        write_external_file_access_request({"/p", "write", "why", std::nullopt, std::nullopt, std::nullopt}),
        R"({"path":"/p","operation":"write","reason":"why"})");
    EXPECT_EQ(
        write_external_file_access_request(
            {"/p", "runCommand", "why", "external", "command:ls", std::nullopt}),
        R"({"path":"/p","operation":"runCommand","reason":"why","scope":"external","approvalKey":"command:ls"})");
}

TEST(StreamEventFields, FileChangeKinds) {
    const std::pair<FileChangeKind, const char*> kinds[] = {{FileChangeKind::Added, "added"},
                                                            {FileChangeKind::Modified, "modified"},
                                                            {FileChangeKind::Deleted, "deleted"},
                                                            {FileChangeKind::Renamed, "renamed"}};
    for (const auto& [kind, text] : kinds) {
        JsonWriter writer;
        writer.begin_object();
        write_file_change_status(writer, "status", kind);
        writer.end_object();
        EXPECT_EQ(writer.text(), std::string(R"({"status":")") + text + R"("})");
    }
}

TEST(DynamicValues, KeysInByteOrderWhileRecordsKeepDeclaredOrder) {
    EXPECT_EQ(json::dump_compact(parse(R"({"b":1,"a":{"d":2,"c":3}})")), R"({"a":{"c":3,"d":2},"b":1})");
    EXPECT_EQ(write_connection_test_result({true, "m", std::nullopt}),
              R"({"ok":true,"message":"m","normalizedBaseUrl":null})");
}

TEST(PluginInventory, CallableAgentToolItems) {
    const std::vector<PluginAgentTool> tools = {
        {"plugin_a_build", "acme.tools", "build", "Build", "Builds it", "task-build", "Acme", {}, {}, {}},
        {"plugin_a_lint", "acme.tools", "lint", "", "", "task-lint", "Acme", {}, {}, {}},
        {"plugin_b_x", "Acme.Tools", "x", "X", "x", "t", "Acme", {}, {}, {}},
        {"plugin_c_y", "acme.tools ", "y", "Y", "y", "t", "Acme", {}, {}, {}},
    };
    EXPECT_EQ(
        json::dump_compact(callable_agent_tool_items("acme.tools", tools)),
        R"([{"description":"Builds it","id":"build","name":"plugin_a_build","task":"task-build","title":"Build"},)"
        R"({"description":"","id":"lint","name":"plugin_a_lint","task":"task-lint","title":""}])");
    EXPECT_EQ(callable_agent_tool_items("other", tools), Json::array());
    EXPECT_EQ(callable_agent_tool_items("acme.tools", {}), Json::array());
}

TEST(ToolTransport, PrettyEntryAndCapabilityFields) {
    ToolTransportCapabilityCacheEntry entry{
        std::nullopt, std::nullopt, "openaiChat", "gpt-x", ToolTransportCapability::NativeCertified,
        1700000000000};
    auto writer = JsonWriter::pretty("  ", 2);
    write_tool_transport_cache_entry(writer, entry);
    EXPECT_EQ(writer.text(),
              "{\n"
              "      \"providerId\": null,\n"
              "      \"modelId\": null,\n"
              "      \"apiKind\": \"openaiChat\",\n"
              "      \"model\": \"gpt-x\",\n"
              "      \"capability\": \"nativeCertified\",\n"
              "      \"probedAtMs\": 1700000000000\n"
              "    }");
    JsonWriter compact;
    compact.begin_object();
    serialize_capability_field(compact, ToolTransportCapability::Unsupported);
    serialize_probed_at_ms_field(compact, 18446744073709551615ull);
    compact.end_object();
    EXPECT_EQ(compact.text(), R"({"capability":"unsupported","probedAtMs":18446744073709551615})");
}

TEST(ToolTransport, EntriesFromText) {
    auto entries = [](const std::string& text) {
        json::JsonPullReader reader(text);
        json::Token token;
        EXPECT_TRUE(reader.next(token).ok());  // {
        EXPECT_TRUE(reader.next(token).ok());  // "entries"
        EXPECT_TRUE(reader.next(token).ok());  // :
        EXPECT_TRUE(reader.next(token).ok());  // [
        return outcome(read_tool_transport_cache_entries(reader));
    };
    const std::string a =
        R"({"providerId":"p","modelId":null,"apiKind":"openaiChat","model":"m","capability":"nativeCertified","probedAtMs":5})";
    const std::string a_reordered =
        R"({"probedAtMs":5,"capability":"nativeCertified","model":"m","apiKind":"openaiChat","extra":[1],"providerId":"p"})";
    const std::string a_dump =
        R"([{"apiKind":"openaiChat","capability":"nativeCertified","model":"m","probedAtMs":5,"providerId":"p"}])";
    EXPECT_EQ(entries(R"({"entries":[)" + a + "]}"), a_dump);
    EXPECT_EQ(entries(R"({"entries":[)" + a_reordered + "]}"), a_dump);
    EXPECT_EQ(entries(R"({"entries":[]})"), "[]");
    EXPECT_EQ(entries(R"({"entries":[{"model":"m","apiKind":"a","model":"n"}]})"),
              "error: duplicate field `model`");
    EXPECT_EQ(entries(R"({"entries":[)" + a + R"(,{"apiKind":"a","model":"m","capability":"unsupported"}]})"),
              "error: missing field `probedAtMs`");
    EXPECT_EQ(entries(R"({"entries":[[null,null,"a","m",{"jsonModeCertified":null},0]]})"),
              R"([{"apiKind":"a","capability":"unsupported","model":"m","probedAtMs":0}])");
    EXPECT_EQ(entries(R"({"entries":[[null,null,"a","m","unsupported"]]})"),
              "error: invalid length 5, expected struct ToolTransportCapabilityCacheEntry with 6 elements");
    EXPECT_EQ(entries(R"({"entries":[[null,null,"a","m","unsupported",1,2]]})"),
              "error: invalid length 7, expected fewer elements in array");
    EXPECT_EQ(entries(R"({"entries":[7]})"),
              "error: invalid type: integer `7`, expected struct ToolTransportCapabilityCacheEntry");
    const std::string names = "expected one of `nativeCertified`, `jsonModeCertified`, `unsupported`";
    EXPECT_EQ(entries(R"({"entries":[[null,null,"a","m","supported",1]]})"),
              "error: unknown variant `supported`, " + names);
    EXPECT_EQ(entries(R"({"entries":[[null,null,"a","m","NativeCertified",1]]})"),
              "error: unknown variant `NativeCertified`, " + names);
    EXPECT_EQ(entries(R"({"entries":[[null,null,"a","m","unsupported",-1]]})"),
              "error: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(entries(R"({"entries":[[null,null,"a","m","unsupported",1.5]]})"),
              "error: invalid type: floating point `1.5`, expected u64");
    EXPECT_EQ(
        entries(R"({"entries":[[null,null,"a","m","unsupported",18446744073709551615]]})"),
        R"([{"apiKind":"a","capability":"unsupported","model":"m","probedAtMs":18446744073709551615}])");
    EXPECT_EQ(entries(R"({"entries":[[null,null,null,"m","unsupported",1]]})"),
              "error: invalid type: null, expected a string");
}

TEST(ToolTransport, WrittenEntryReadsBack) {
    for (const auto capability :
         {ToolTransportCapability::NativeCertified, ToolTransportCapability::Unsupported}) {
        ToolTransportCapabilityCacheEntry entry{"prov",   std::nullopt, "anthropicMessages",
                                                "claude", capability,   42};
        auto writer = JsonWriter::pretty("  ");
        write_tool_transport_cache_entry(writer, entry);
        json::JsonPullReader reader(writer.text());
        const auto back = read_tool_transport_cache_entry(reader);
        ASSERT_TRUE(back.ok()) << back.message();
        EXPECT_EQ(*back, entry);
    }
    // jsonModeCertified is read as unsupported and written back as "unsupported".
    json::JsonPullReader reader(
        R"({"apiKind":"a","model":"m","capability":"jsonModeCertified","probedAtMs":1})");
    const auto legacy = read_tool_transport_cache_entry(reader);
    ASSERT_TRUE(legacy.ok());
    JsonWriter writer;
    writer.begin_object();
    serialize_capability_field(writer, legacy->capability);
    writer.end_object();
    EXPECT_EQ(writer.text(), R"({"capability":"unsupported"})");
}

}  // namespace
}  // namespace brackwen::protocol::testing
