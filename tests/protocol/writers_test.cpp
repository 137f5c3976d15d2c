// Golden bytes of the records with their own writer: the chat response, the
// three command replies, the capability cache entry, the stream event fields
// and the plugin inventory items; and the written records against their dump.

#include <gtest/gtest.h>

#include "protocol/chat_request.h"
#include "protocol/command_replies.h"
#include "protocol/plugin_items.h"
#include "protocol/stream_fields.h"
#include "protocol/stream_tables.h"
#include "protocol/tool_transport.h"
#include "record_dump.h"
#include "support/record_agreement.h"

namespace brackwen::protocol::testing {
namespace {

// The first event's keys stand in the order type, b, a. Parsing it and dumping it again would sort
// them, so the expected text proves that event strings are spliced in unchanged, joined by a bare
// comma.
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
    // An absent URL is written as an explicit null, so the reply has the same three keys on
    // success and on failure.
    EXPECT_EQ(write_connection_test_result({false, "Base URL is invalid", std::nullopt}),
              R"({"ok":false,"message":"Base URL is invalid","normalizedBaseUrl":null})");
    EXPECT_EQ(write_connection_test_result({true, "ok", "https://api.example.test/v1"}),
              R"({"ok":true,"message":"ok","normalizedBaseUrl":"https://api.example.test/v1"})");
    EXPECT_EQ(write_provider_model_list({"https://x/v1", {}}),
              R"({"normalizedBaseUrl":"https://x/v1","models":[]})");
    // Models keep the order they were given: "b" stays ahead of "a".
    EXPECT_EQ(write_provider_model_list({"https://x/v1", {{"b"}, {"a"}}}),
              R"({"normalizedBaseUrl":"https://x/v1","models":[{"id":"b"},{"id":"a"}]})");
    SlashCommandList list;
    // The values are positional: id, domain, name, label, description, prompt and whether an empty
    // message is allowed. Several neighbours are strings, so a swapped pair would still compile
    // and show up only in the text below.
    list.commands.push_back({"internal:web-search", AiSlashCommandDomain::Internal, "web", "Web search",
                             "Search", "Use web search", true});
    // Empty description and prompt are written as empty strings, neither omitted nor turned into
    // null.
    list.commands.push_back({"skill:x", AiSlashCommandDomain::WorkspaceSkill, "x", "X", "", "", false});
    EXPECT_EQ(
        write_slash_command_list(list),
        R"({"commands":[{"id":"internal:web-search","domain":"internal","name":"web","label":"Web search",)"
        R"("description":"Search","prompt":"Use web search","allowEmptyMessage":true},)"
        R"({"id":"skill:x","domain":"workspaceSkill","name":"x","label":"X","description":"","prompt":"",)"
        R"("allowEmptyMessage":false}]})");
    // What is written reads back as the same selections.
    const auto back = read_slash_commands(parse(write_slash_command_list(list))["commands"]);
    // A failed read holds no list to dereference, so the test stops here with the reader's
    // message.
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(*back, list.commands);
}

// Only type and text are set, yet the event has 24 keys. The literal fixes their order and the
// nulls; event_with builds its expectations on this layout, so a new key has to be added here too.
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

// The event with every key null but `key`, which holds `value`.
std::string event_with(std::string_view key, std::string_view value) {
    // The expectation is made from the writer's own output, so a field test spells out just the
    // one value it cares about. The type "x" must match the one event_of sets.
    AiStreamEvent empty;
    empty.type = "x";
    std::string text = write_stream_event(empty);
    // The opening quote and the colon make the match cover a whole key: searching for "model"
    // can't stop inside a longer key that merely ends in those letters.
    const std::string null_member = "\"" + std::string(key) + "\":null";
    const auto at = text.find(null_member);
    // ASSERT macros return without a value and can't be used in a function that returns a string.
    // The check is therefore non-fatal, and the test below it keeps replace from being called with
    // npos.
    EXPECT_NE(at, std::string::npos) << key;
    if (at != std::string::npos)
        text.replace(at, null_member.size(), "\"" + std::string(key) + "\":" + std::string(value));
    return text;
}

// Takes a plain function pointer, so the lambdas passed in can't capture; whatever they set must
// be written inside them. The rest of the event stays absent, as event_with assumes.
AiStreamEvent event_of(void (*set)(AiStreamEvent&)) {
    AiStreamEvent event;
    event.type = "x";
    set(event);
    return event;
}

TEST(StreamEventFields, FieldWriters) {
    // Absence inside a nested object is also written as null: the blocker is present, its next
    // action is not.
    EXPECT_EQ(write_stream_event(event_of([](AiStreamEvent& e) { e.blocker = RunBlocker{"stalled", std::nullopt}; })),
              event_with("blocker", R"({"reason":"stalled","nextAction":null})"));
    EXPECT_EQ(write_stream_event(event_of([](AiStreamEvent& e) { e.input_token_stats = InputTokenStats{1234}; })),
              event_with("inputTokenStats", R"({"usedTokens":1234})"));
    EXPECT_EQ(write_stream_event(event_of([](AiStreamEvent& e) { e.input_image_count = 2; })),
              event_with("inputImageCount", "2"));
    // A present false must stay distinct from an absent value, which would be written as null.
    EXPECT_EQ(write_stream_event(event_of([](AiStreamEvent& e) { e.tool_ok = false; })),
              event_with("toolOk", "false"));
    // A present but empty list gives [], while an absent list gives null.
    EXPECT_EQ(
        write_stream_event(event_of([](AiStreamEvent& e) { e.modified_files = std::vector<AiModifiedFile>{}; })),
        event_with("modifiedFiles", "[]"));
    EXPECT_EQ(write_stream_event(event_of([](AiStreamEvent& e) {
                  AiModifiedFile file;
                  file.path = "/w/a.txt";
                  file.name = "a.txt";
                  file.status = FileChangeKind::Added;
                  // A real newline here, but a backslash followed by n in the raw literal below,
                  // so this also checks the writer's escaping.
                  file.unified_diff = "+x\n";
                  file.additions = 1;
                  // The encoding is never assigned, and its key is missing from the expected text
                  // altogether. Truncated, external and the old path are unset too but appear as
                  // null, so the two ways of showing absence must not be mixed up.
                  file.restore_contents = std::optional<std::string>();  // written as null
                  e.modified_files = std::vector<AiModifiedFile>{file};
              })),
              event_with("modifiedFiles",
                         R"([{"path":"/w/a.txt","name":"a.txt","status":"added","oldPath":null,)"
                         R"("unifiedDiff":"+x\n","additions":1,"deletions":0,"truncated":null,"external":null,)"
                         R"("restoreContents":null,"afterSha256":null}])"));
    // The counterpart of the file above, with the optional fields filled in. The status and the
    // counts are left alone, so the text also pins their defaults: "modified", 0 and 0. The
    // encoding now appears, between the contents and the hash.
    AiModifiedFile marked;
    marked.path = "/w/b";
    marked.name = "b";
    marked.old_path = "/w/a";
    marked.truncated = true;
    marked.external = true;
    marked.restore_contents = std::optional<std::string>("old");
    marked.restore_encoding = std::optional<std::string>("utf-8");
    marked.after_sha256 = "ab";
    // Called directly with its own writer, which shows the object's bytes without the event around
    // it.
    JsonWriter marked_writer;
    write_modified_file(marked_writer, marked);
    EXPECT_EQ(marked_writer.text(),
              R"({"path":"/w/b","name":"b","status":"modified","oldPath":"/w/a","unifiedDiff":"",)"
              R"("additions":0,"deletions":0,"truncated":true,"external":true,"restoreContents":"old",)"
              R"("restoreEncoding":"utf-8","afterSha256":"ab"})");
    EXPECT_EQ(write_stream_event(event_of([](AiStreamEvent& e) {
                  // Eleven positional values in the order of the keys below, from id to error.
                  // Most are strings or optional strings, so the compiler wouldn't notice two of
                  // them changing places.
                  e.subagent = AiStreamSubagent{"t1", "scan", std::nullopt, "do", "p", std::nullopt, "m",
                                                std::nullopt, "running", std::nullopt, std::nullopt};
              })),
              event_with("subagent",
                         R"({"id":"t1","name":"scan","role":null,"prompt":"do","providerId":"p",)"
                         R"("modelId":null,"model":"m","reasoningEffort":null,"status":"running","result":null,"error":null})"));
    EXPECT_EQ(write_stream_event(event_of([](AiStreamEvent& e) {
                  // The range bounds 1 and 2 are written as numbers, the other seven values as
                  // strings.
                  e.patch = AiPatchProposal{"p1", "s", "m", "/a", "@@", 1, 2, "x", "y"};
              })),
              event_with("patch", R"({"id":"p1","sessionId":"s","messageId":"m","path":"/a","diff":"@@",)"
                                  R"("rangeStart":1,"rangeEnd":2,"expectedText":"x","replacementText":"y"})"));
}

TEST(StreamEventFields, ToolResultAndApprovalRequest) {
    // The values are name, ok, created file, external file request and model result. The last
    // three are absent, but they differ in the text: the first two of them become null and
    // modelResult is left out.
    AiStreamToolResult result{"read_file", true, std::nullopt, std::nullopt, std::nullopt};
    JsonWriter a;
    write_tool_result(a, result);
    EXPECT_EQ(a.text(), R"({"name":"read_file","ok":true,"createdFile":null,"externalFileRequest":null})");

    result.model_result = Json();  // a present null is written
    // A new writer for each result keeps the compared text to that result alone.
    JsonWriter b;
    write_tool_result(b, result);
    EXPECT_EQ(
        b.text(),
        R"({"name":"read_file","ok":true,"createdFile":null,"externalFileRequest":null,"modelResult":null})");

    result.created_file = AiCreatedFile{"/w/n.txt", "n.txt"};
    // The keys go in as b, a and come out as a, b, because a dynamic value sorts them. The record
    // around it keeps its declared order, with name ahead of createdFile.
    result.model_result = parse(R"({"b":1,"a":[true]})");
    // The fourth and fifth values, scope and approval key, are absent and their keys are omitted
    // rather than written as null. The request differs in this from the tool result that contains
    // it.
    result.external_file_request = AiExternalFileAccessRequest{
        "/etc/x", "read", "r", std::nullopt, std::nullopt, std::vector<std::string>{"/etc/x", "/etc/y"}};
    AiStreamEvent with_result;
    with_result.type = "x";
    with_result.tool_result = result;
    EXPECT_EQ(
        write_stream_event(with_result),
        event_with("toolResult",
                   R"({"name":"read_file","ok":true,"createdFile":{"path":"/w/n.txt","name":"n.txt"},)"
                   R"("externalFileRequest":{"path":"/etc/x","operation":"read","reason":"r","paths":["/etc/x","/etc/y"]},)"
                   R"("modelResult":{"a":[true],"b":1}})"));

    // With the three optional values absent, just the three required keys remain.
    EXPECT_EQ(
        write_external_file_access_request({"/p", "write", "why", std::nullopt, std::nullopt, std::nullopt}),
        R"({"path":"/p","operation":"write","reason":"why"})");
    // Scope and approval key are present this time and paths is absent, so each optional key is
    // seen both written and left out across these cases.
    EXPECT_EQ(
        write_external_file_access_request(
            {"/p", "runCommand", "why", "external", "command:ls", std::nullopt}),
        R"({"path":"/p","operation":"runCommand","reason":"why","scope":"external","approvalKey":"command:ls"})");
}

TEST(StreamEventFields, FileChangeKinds) {
    // Pairs each enumerator with the exact text it is written as. A new kind needs a row here,
    // since the loop covers only what is listed.
    const std::pair<FileChangeKind, const char*> kinds[] = {{FileChangeKind::Added, "added"},
                                                            {FileChangeKind::Modified, "modified"},
                                                            {FileChangeKind::Deleted, "deleted"},
                                                            {FileChangeKind::Renamed, "renamed"}};
    for (const auto& [kind, text] : kinds) {
        EXPECT_STREQ(file_change_kind_name(kind), text);
        AiModifiedFile file;
        file.status = kind;
        JsonWriter writer;
        write_modified_file(writer, file);
        // The commas on both sides tie the match to a complete member in the middle of the object,
        // so a longer or shorter name can't pass.
        EXPECT_NE(writer.text().find(std::string(R"(,"status":")") + text + R"(",)"), std::string::npos)
            << writer.text();
    }
}

TEST(DynamicValues, KeysInByteOrderWhileRecordsKeepDeclaredOrder) {
    // Sorting applies at each depth: the inner d, c becomes c, d just as the outer b, a becomes a,
    // b.
    EXPECT_EQ(json::dump_compact(parse(R"({"b":1,"a":{"d":2,"c":3}})")), R"({"a":{"c":3,"d":2},"b":1})");
    // Sorted keys would put message first and ok last, so this text can come only from the
    // declared order.
    EXPECT_EQ(write_connection_test_result({true, "m", std::nullopt}),
              R"({"ok":true,"message":"m","normalizedBaseUrl":null})");
}

TEST(PluginInventory, CallableAgentToolItems) {
    // The second value is the plugin id to match and the third the tool's id within it. The last
    // two rows differ from "acme.tools" by capitals and by a trailing space, and neither is
    // selected: the match neither folds case nor trims.
    const std::vector<PluginAgentTool> tools = {
        {"plugin_a_build", "acme.tools", "build", "Build", "Builds it", "task-build", "Acme", {}, {}, {}},
        {"plugin_a_lint", "acme.tools", "lint", "", "", "task-lint", "Acme", {}, {}, {}},
        {"plugin_b_x", "Acme.Tools", "x", "X", "x", "t", "Acme", {}, {}, {}},
        {"plugin_c_y", "acme.tools ", "y", "Y", "y", "t", "Acme", {}, {}, {}},
    };
    // The two matches keep their input order, their keys are sorted, and an empty title or
    // description stays an empty string. The seventh value, "Acme", doesn't appear in the items.
    EXPECT_EQ(
        json::dump_compact(callable_agent_tool_items("acme.tools", tools)),
        R"([{"description":"Builds it","id":"build","name":"plugin_a_build","task":"task-build","title":"Build"},)"
        R"({"description":"","id":"lint","name":"plugin_a_lint","task":"task-lint","title":""}])");
    // No match and no tools both give an empty array, not null.
    EXPECT_EQ(callable_agent_tool_items("other", tools), Json::array());
    EXPECT_EQ(callable_agent_tool_items("acme.tools", {}), Json::array());
}

TEST(ToolTransport, PrettyEntryAndCapabilityFields) {
    ToolTransportCapabilityCacheEntry entry{
        std::nullopt, std::nullopt, "openaiChat", "gpt-x", ToolTransportCapability::NativeCertified,
        1700000000000};
    // Two spaces per level, starting at depth 2, for an object placed inside a larger document.
    // Members are therefore indented by (2 + 1) * 2 = 6 spaces and the closing brace by 2 * 2 = 4,
    // while the opening brace gets none because it continues the current line.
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
    entry.provider_id = "p";
    entry.capability = ToolTransportCapability::Unsupported;
    // The largest 64-bit unsigned value. A detour through a signed integer or a double would
    // change its digits.
    entry.probed_at_ms = 18446744073709551615ull;
    JsonWriter compact;
    write_tool_transport_cache_entry(compact, entry);
    EXPECT_EQ(compact.text(), R"({"providerId":"p","modelId":null,"apiKind":"openaiChat","model":"gpt-x",)"
                              R"("capability":"unsupported","probedAtMs":18446744073709551615})");
}

TEST(ToolTransport, EntriesFromText) {
    // The reader is moved by hand past the four opening tokens, because
    // read_tool_transport_cache_entries takes over just after the bracket. Each input must
    // therefore begin with {"entries":[ exactly. The checks are non-fatal since the lambda returns
    // a string.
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
    // Same entry with the keys in another order, an unknown key holding an array, and no modelId.
    // It must give the same dump, so unknown keys are skipped and a missing optional equals null.
    const std::string a_reordered =
        R"({"probedAtMs":5,"capability":"nativeCertified","model":"m","apiKind":"openaiChat","extra":[1],"providerId":"p"})";
    // The dump omits the absent modelId, whereas the entry's own writer gives it as null.
    const std::string a_dump =
        R"([{"apiKind":"openaiChat","capability":"nativeCertified","model":"m","probedAtMs":5,"providerId":"p"}])";
    EXPECT_EQ(entries(R"({"entries":[)" + a + "]}"), a_dump);
    EXPECT_EQ(entries(R"({"entries":[)" + a_reordered + "]}"), a_dump);
    EXPECT_EQ(entries(R"({"entries":[]})"), "[]");
    // The entry also lacks its capability and time, yet the duplicate is what gets reported: it is
    // found while reading, before missing fields are looked for.
    EXPECT_EQ(entries(R"({"entries":[{"model":"m","apiKind":"a","model":"n"}]})"),
              "error: duplicate field `model`");
    // One bad entry fails the whole list, even though the entry before it is complete.
    EXPECT_EQ(entries(R"({"entries":[)" + a + R"(,{"apiKind":"a","model":"m","capability":"unsupported"}]})"),
              "error: missing field `probedAtMs`");
    // An entry may also be an array of six values in declared order, from provider id to time. The
    // capability may be an object with the variant's name as its key and null as its value;
    // jsonModeCertified is read as unsupported.
    EXPECT_EQ(entries(R"({"entries":[[null,null,"a","m",{"jsonModeCertified":null},0]]})"),
              R"([{"apiKind":"a","capability":"unsupported","model":"m","probedAtMs":0}])");
    // The array form has no defaults for a short entry: the five values found are reported against
    // the six needed. Seven values, checked next, fail with a different message.
    EXPECT_EQ(entries(R"({"entries":[[null,null,"a","m","unsupported"]]})"),
              "error: invalid length 5, expected struct ToolTransportCapabilityCacheEntry with 6 elements");
    EXPECT_EQ(entries(R"({"entries":[[null,null,"a","m","unsupported",1,2]]})"),
              "error: invalid length 7, expected fewer elements in array");
    EXPECT_EQ(entries(R"({"entries":[7]})"),
              "error: invalid type: integer `7`, expected struct ToolTransportCapabilityCacheEntry");
    // The message lists three names although jsonModeCertified is not kept as a value of its own.
    // Names are matched with exact case, so "NativeCertified" is refused.
    const std::string names = "expected one of `nativeCertified`, `jsonModeCertified`, `unsupported`";
    EXPECT_EQ(entries(R"({"entries":[[null,null,"a","m","supported",1]]})"),
              "error: unknown variant `supported`, " + names);
    EXPECT_EQ(entries(R"({"entries":[[null,null,"a","m","NativeCertified",1]]})"),
              "error: unknown variant `NativeCertified`, " + names);
    // An integer out of range is an invalid value, whereas a fraction, checked next, is an invalid
    // type. Both messages name u64.
    EXPECT_EQ(entries(R"({"entries":[[null,null,"a","m","unsupported",-1]]})"),
              "error: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(entries(R"({"entries":[[null,null,"a","m","unsupported",1.5]]})"),
              "error: invalid type: floating point `1.5`, expected u64");
    // The upper limit of the range is accepted and keeps its digits.
    EXPECT_EQ(
        entries(R"({"entries":[[null,null,"a","m","unsupported",18446744073709551615]]})"),
        R"([{"apiKind":"a","capability":"unsupported","model":"m","probedAtMs":18446744073709551615}])");
    // Null is fine in the first two places, which are optional, but the third, the API kind, must
    // be a string.
    EXPECT_EQ(entries(R"({"entries":[[null,null,null,"m","unsupported",1]]})"),
              "error: invalid type: null, expected a string");
}

TEST(ToolTransport, WrittenEntryReadsBack) {
    for (const auto capability :
         {ToolTransportCapability::NativeCertified, ToolTransportCapability::Unsupported}) {
        ToolTransportCapabilityCacheEntry entry{"prov",   std::nullopt, "anthropicMessages",
                                                "claude", capability,   42};
        // Pretty output is used so that reading back also has to cope with line breaks and
        // indentation.
        auto writer = JsonWriter::pretty("  ");
        write_tool_transport_cache_entry(writer, entry);
        json::JsonPullReader reader(writer.text());
        // Unlike the list reader above, this one starts at the entry itself, so no tokens are
        // consumed beforehand.
        const auto back = read_tool_transport_cache_entry(reader);
        ASSERT_TRUE(back.ok()) << back.message();
        EXPECT_EQ(*back, entry);
    }
    // jsonModeCertified is read as unsupported and written back as "unsupported".
    json::JsonPullReader reader(
        R"({"apiKind":"a","model":"m","capability":"jsonModeCertified","probedAtMs":1})");
    // Both ids are missing from this input. They are read as absent and come out as explicit nulls
    // below.
    const auto legacy = read_tool_transport_cache_entry(reader);
    ASSERT_TRUE(legacy.ok());
    JsonWriter writer;
    write_tool_transport_cache_entry(writer, *legacy);
    EXPECT_EQ(writer.text(),
              R"({"providerId":null,"modelId":null,"apiKind":"a","model":"m","capability":"unsupported",)"
              R"("probedAtMs":1})");
}

// Compares the written text with the generic dump of the same record as values, so key order
// doesn't count; the literal texts above cover that. Plain equality wouldn't do, because an
// entry's writer gives "modelId":null where the dump leaves the key out. The helper explains a
// mismatch in why.
template <class R>
void expect_written_agrees(const std::string& name, const R& record, const std::string& text) {
    std::string why;
    EXPECT_TRUE(brackwen::testing::written_agrees_with_dump(parse(text), json::record_to_json(record), why))
        << name << why << "\n"
        << text;
}

TEST(WrittenRecords, AgreeWithTheDump) {
    AiStreamEvent event;
    event.type = "toolResult";
    event.session_id = "s";
    event.blocker = RunBlocker{"r", "n"};
    event.input_token_stats = InputTokenStats{3};
    event.input_image_count = 1;
    event.tool_result = AiStreamToolResult{"t", false, AiCreatedFile{"/p", "p"},
                                           AiExternalFileAccessRequest{"/x", "read", "r", "s", "k", std::nullopt},
                                           parse(R"({"b":[1.5],"a":null})")};
    event.tool_ok = true;
    event.subagent = AiStreamSubagent{"i", "n", "r", "p", std::nullopt, "m", "mm", "e", "done", "ok", std::nullopt};
    event.patch = AiPatchProposal{"p1", "s", "m", "/a", "@@", 1, 2, "x", "y"};
    AiModifiedFile file;
    file.path = "/w/a";
    file.truncated = true;
    file.restore_contents = std::optional<std::string>();
    file.restore_encoding = std::optional<std::string>("gbk");
    // The second file leaves its optional fields unset, so one list covers both the filled and the
    // bare form of a modified file.
    AiModifiedFile plain;
    plain.status = FileChangeKind::Deleted;
    event.modified_files = std::vector<AiModifiedFile>{file, plain};
    expect_written_agrees("event", event, write_stream_event(event));
    // The opposite extreme to the event above: with only the type set, the comparison has to
    // accept the long row of nulls the writer produces.
    AiStreamEvent bare;
    bare.type = "delta";
    expect_written_agrees("bare event", bare, write_stream_event(bare));

    // Each entry has one of the two ids and lacks the other, so both are compared present and
    // absent. The times include 0, which must not be taken for a missing value.
    const ToolTransportCapabilityCacheEntry entries[] = {
        {std::nullopt, "m", "a", "b", ToolTransportCapability::NativeCertified, 9},
        {"p", std::nullopt, "a", "b", ToolTransportCapability::Unsupported, 0}};
    for (const auto& entry : entries) {
        JsonWriter writer;
        write_tool_transport_cache_entry(writer, entry);
        expect_written_agrees("cache entry", entry, writer.text());
    }
    const ConnectionTestResult result{true, "m", std::nullopt};
    expect_written_agrees("connection test", result, write_connection_test_result(result));
    SlashCommandList list;
    list.commands.push_back({"i", AiSlashCommandDomain::UserSkill, "n", "l", "d", "p", true});
    expect_written_agrees("slash commands", list, write_slash_command_list(list));
    const ProviderModelList models{"u", {{"a"}}};
    expect_written_agrees("models", models, write_provider_model_list(models));
    // Paths is present but empty and scope is absent, two states that the earlier literal texts
    // for this request don't include together.
    const AiExternalFileAccessRequest request{"/p", "write", "w", std::nullopt, "k", std::vector<std::string>{}};
    expect_written_agrees("approval request", request, write_external_file_access_request(request));
}

}  // namespace
}  // namespace brackwen::protocol::testing
