// For every record: the object form and the positional form of the same
// values read to equal records, and short arrays, surplus elements, nulls and
// missing keys fail (or default) at every position exactly as the record's
// field table says.

#include <gtest/gtest.h>

#include "protocol/record_tables.h"
#include "record_dump.h"

namespace brackwen::protocol::testing {
namespace {

using json::FieldKind;

// Derives its cases from the record's field table, so the sample has to be an object that holds
// each key of the table with a valid value. The positional form is built from it, both forms must
// read to equal records, and then the sample is damaged one step at a time: arrays cut short, one
// element too many, and each field in turn set to null or removed. The expected error is computed
// from the field's kind and compared with what the reader reports.
template <class R>
void check_forms(const std::string& sample_text) {
    // Failures inside the template would otherwise look the same for each record type; the trace
    // adds the record's expected-type text to them.
    SCOPED_TRACE(std::string(json::RecordTraits<R>::expecting));
    const Json sample = parse(sample_text);
    const auto shape = json::record_shape<R>();
    Json array = Json::array();
    // The table order is the positional order, so the order of keys in the sample text does not
    // matter. A key missing from the sample stops this record's checks at once, before indexing
    // could insert a null for it.
    for (const auto& field : shape) {
        ASSERT_TRUE(sample.contains(field.key)) << "sample lacks " << field.key;
        array.push_back(sample[std::string(field.key)]);
    }

    const auto from_object = json::read_record<R>(sample);
    const auto from_array = json::read_record<R>(array);
    ASSERT_TRUE(from_object.ok()) << from_object.message();
    ASSERT_TRUE(from_array.ok()) << from_array.message();
    EXPECT_TRUE(*from_object == *from_array);

    const std::string length_name = json::length_expectation<R>();
    // Tries each length from empty to one short of complete.
    for (std::size_t n = 0; n < shape.size(); ++n) {
        SCOPED_TRACE("short array of " + std::to_string(n));
        Json short_array = Json::array();
        for (std::size_t i = 0; i < n; ++i)
            short_array.push_back(array[i]);
        std::string expected;
        // Looks from the first missing position for a field that has no default; its index is the
        // length reported. Optional fields count here, because an array must hold a slot for them.
        // With id optional, name required and arguments defaulted, n = 0 expects length 0, n = 1
        // expects length 1, and n = 2 finds nothing and expects success.
        for (std::size_t i = n; i < shape.size() && expected.empty(); ++i) {
            if (shape[i].kind != FieldKind::defaulted) expected = json::invalid_length(i, length_name);
        }
        const auto result = json::read_record<R>(short_array);
        // An empty string stands for success on both sides, so an unexpected success and an
        // unexpected failure both show up in the one comparison.
        EXPECT_EQ(result.ok() ? std::string() : result.message(), expected);
    }
    Json long_array = array;
    // The extra element is null, which shows that surplus elements are refused by count and not by
    // content. The length reported is the full count, one more than the table has.
    long_array.push_back(nullptr);
    const auto surplus = json::read_record<R>(long_array);
    EXPECT_EQ(surplus.ok() ? std::string() : surplus.message(),
              json::invalid_length(shape.size() + 1, json::kFewerElements));

    for (std::size_t i = 0; i < shape.size(); ++i) {
        const auto& field = shape[i];
        SCOPED_TRACE(std::string(field.key));
        // Null is accepted by optional fields and by those marked accepts_null. A defaulted field
        // without that mark still refuses it, with the message naming the type the field wanted.
        const std::string null_error = field.kind == FieldKind::optional || field.accepts_null
                                           ? std::string()
                                           : json::invalid_type_text("null", field.expecting);
        // Both forms start from fresh copies, so each round changes a single field and any error
        // can be tied to it.
        Json with_null = sample;
        with_null[std::string(field.key)] = nullptr;
        Json array_null = array;
        array_null[i] = nullptr;
        const auto object_result = json::read_record<R>(with_null);
        const auto array_result = json::read_record<R>(array_null);
        EXPECT_EQ(object_result.ok() ? std::string() : object_result.message(), null_error);
        EXPECT_EQ(array_result.ok() ? std::string() : array_result.message(), null_error);
        // The records can be dereferenced only if both reads succeeded. If just one did, a
        // comparison above has already failed.
        if (object_result.ok() && array_result.ok()) {
            EXPECT_TRUE(*object_result == *array_result);
        }

        Json without = sample;
        without.erase(std::string(field.key));
        const auto missing = json::read_record<R>(without);
        // Leaving out a key is more lenient than cutting an array short: here optional and
        // defaulted fields both read, and only a required one gives an error.
        EXPECT_EQ(missing.ok() ? std::string() : missing.message(),
                  field.kind == FieldKind::required ? json::missing_field(field.key) : std::string());
    }
}

// Kept as text because it is checked alone and also spliced into the history message and chat
// request samples below.
const char* kImage = R"({"mimeType":"image/png","dataUrl":"data:image/png;base64,AAAA"})";
const char* kEvent =
    R"({"id":"e","type":"tool_result","createdAt":7,"toolName":"t","toolCallId":"c","actionKey":"k","ok":true,"text":"x"})";

// A record added to the protocol needs its own call here, with a sample that names all of its
// keys. Values nested inside a sample may use either form, since they are passed on unchanged.
TEST(RecordForms, ObjectAndPositionalAgreeForEveryRecord) {
    check_forms<AiImageAttachment>(kImage);
    check_forms<AiFileContext>(
        R"({"path":"/a","name":"a","languageName":"C","contentLength":3,"dirty":true,"readonly":false})");
    check_forms<AiOpenTabContext>(R"({"path":"/a","name":"a","languageName":"C","dirty":true})");
    check_forms<AiSelectionContext>(
        R"({"path":"/a","text":"t","startOffset":1,"endOffset":2,"startLine":3,"startColumn":4,"endLine":5,)"
        R"("endColumn":6,"truncated":true,"originalLength":9})");
    check_forms<AiSearchResultContext>(R"({"path":"/a","line":1,"column":2,"preview":"p"})");
    check_forms<AiContextReference>(
        R"({"kind":"selection","label":"l","path":"/a","text":"t","languageName":"C","startLine":1,"startColumn":2,)"
        R"("endLine":3,"endColumn":4,"truncated":false,"originalLength":5})");
    check_forms<AiSlashCommandSelection>(
        R"({"id":"i","domain":"userSkill","name":"n","label":"l","description":"d","prompt":"p","allowEmptyMessage":true})");
    check_forms<AiRuntimeRecoveryEvent>(kEvent);
    // The event text is spliced in twice, as the last safe event and as a list entry. The explicit
    // std::string is needed because a literal and a const char* cannot be joined with +.
    check_forms<AiRuntimeRecoveryContext>(
        std::string(
            R"({"previousMessageId":"m","previousTurnId":"t","phase":"running_tool","eventCount":4,)"
            R"("completedToolResults":2,"failedToolResults":1,"modifiedFiles":["/a"],"lastSafeEvent":)") +
        kEvent + R"(,"recentEvents":[)" + kEvent + "]}");
    check_forms<WorkspaceToolCall>(R"({"id":"c","name":"read_file","arguments":{"path":"a"}})");
    // Most nested records are given in positional form here, so the outer object form is tested
    // with arrays inside it. The pending tool call `[null,"x"]` also relies on its arguments
    // defaulting, and the recovery context gives just its four needed keys.
    check_forms<AiContextPayload>(std::string(
        R"({"workspacePath":"/w","currentFile":["/a","a","C",1,false,false],"selection":null,)"
        R"("openTabs":[["/a","a","C",false]],"searchResults":[],"references":[],"slashCommands":[],)"
        R"("externalFileApprovals":["/etc"],"pendingApprovedWorkspaceToolCalls":[[null,"x"]],)"
        R"("runtimeRecovery":{"previousMessageId":"m","eventCount":0,"completedToolResults":0,)"
        R"("failedToolResults":0}})"));
    check_forms<AiConfiguredModelConfig>(R"({"id":"m","thinking":false,"maxOutputTokens":4096})");
    check_forms<AiConfiguredProviderConfig>(
        R"({"id":"p","type":"anthropic","webSearch":true,"models":[{"id":"m"},["n",true,null]]})");
    check_forms<AiWebSearchBrokerConfig>(
        R"({"enabled":true,"baseUrl":"https://b","token":"t","fallbackMode":"never","disabledReason":"r",)"
        R"("accountUsername":"u","accountDeviceId":"d","accountDeviceTrustToken":"x"})");
    // The record contains itself through `subagentConfig`. The two forms are read into separate
    // nested objects, so they compare equal only if equality looks at the nested contents and not
    // at the pointers.
    check_forms<AiProviderConfig>(
        R"({"mode":"user_key","baseUrl":"https://a/v1","apiKey":"k","model":"m","reasoningEffort":"high",)"
        R"("fileAccessMode":"strictApproval","selectedProviderId":"p","selectedModelId":"m",)"
        R"("webSearchBroker":{"enabled":false},"subagentConfig":{"mode":"local"},"providers":[{"id":"p"}]})");
    check_forms<AiConversationHistoryMessage>(
        std::string(R"({"role":"assistant","content":"c","images":[)") + kImage +
        R"(],"runtime":{"kind":"workspaceToolResult","tool_call_id":"c","output":"done"}})");
    check_forms<AiChatRequest>(
        std::string(R"({"sessionId":"s","messageId":"m","streamId":"st","message":"hi","images":[)") +
        kImage +
        R"(],"history":[{"role":"user","content":"q"}],"mode":"plan","config":{"mode":"default"},)"
        R"("context":{"workspacePath":"/w"},"locale":"en-US"})");
    check_forms<NativeSubagentTaskRequest>(R"({"id":"1","name":"n","role":"r","prompt":"p"})");
    check_forms<NativeSubagentTaskEnvelope>(R"({"tasks":[{"prompt":"p"}]})");
    check_forms<AgentPromptDefaultsState>(
        R"({"schemaVersion":1,"packageVersion":"0.6.2","appliedDefaults":{"a.md":"d1"}})");
    check_forms<AiExternalFileAccessRequest>(
        R"({"path":"/p","operation":"read","reason":"r","scope":"external","approvalKey":"k","paths":["/p"]})");
    check_forms<ApplyAiPatchRequest>(
        R"({"proposalId":"p","sessionId":"s","messageId":"m","path":"/a","rangeStart":0,"rangeEnd":1,)"
        R"("expectedText":"x","replacementText":"y"})");
    check_forms<AiRestoreModifiedFileChange>(
        R"({"path":"/a","restoreContents":"x","restoreEncoding":"gbk","expectedSha256":"ab"})");
    check_forms<AiRestoreModifiedFilesRequest>(R"({"files":[{"path":"/a"}]})");
    check_forms<WebSearchBrokerResult>(
        R"({"title":"t","url":"https://u","snippet":"s","publishedAt":"2026-01-01","source":"web"})");
    check_forms<LargeFileChunkRequest>(
        R"({"path":"/big.log","offset":1048576,"length":4096,"encoding":"gbk"})");
    check_forms<ToolTransportCapabilityCacheEntry>(
        R"({"providerId":"p","modelId":"m","apiKind":"openaiChat","model":"gpt","capability":"nativeCertified",)"
        R"("probedAtMs":1})");
}

}  // namespace
}  // namespace brackwen::protocol::testing
