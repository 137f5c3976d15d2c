// Tool calls, subagent tasks, prompt-defaults state, approval requests, patch
// and restore requests, broker results and large-file chunk requests.

#include "protocol/exchange.h"

#include <gtest/gtest.h>

#include "record_dump.h"

namespace brackwen::protocol::testing {
namespace {

// Holds the members without the outer braces, so a case can add `replacementText` and close the
// object itself. The range runs backwards, from 3 to 1, and still reads: the reader checks the
// type of each offset but not their order.
const std::string kPatch =
    R"("proposalId":"p","sessionId":"s","messageId":"m","path":"/a","rangeStart":3,"rangeEnd":1,"expectedText":"x")";

// Blank and empty strings count as present, so a sessionId of two spaces comes back unchanged.
// When several keys are missing, the first in field order is named, which is why an object holding
// just `replacementText` reports `proposalId`. A bad value is reported ahead of missing keys:
// `{"rangeStart":-1}` complains about -1 although the other seven keys are absent. In the
// positional form the offsets sit at indexes 4 and 5, before the two texts, so "old" at index 4 is
// refused as a usize.
TEST(PatchAndRestore, EdgeCases) {
    run_cases(
        read_apply_patch_request_value,
        {
            {"{" + kPatch + R"(,"replacementText":""})", "{" + kPatch + R"(,"replacementText":""})"},
            {R"({"proposalId":"p","sessionId":"  ","messageId":"m","path":"/a","rangeStart":0,"rangeEnd":0,)"
             R"("expectedText":"","replacementText":""})",
             R"({"proposalId":"p","sessionId":"  ","messageId":"m","path":"/a","rangeStart":0,"rangeEnd":0,)"
             R"("expectedText":"","replacementText":""})"},
            {R"({"proposalId":"p","sessionId":"s","messageId":"m","path":"/a","rangeStart":3,"rangeEnd":1,)"
             R"("replacementText":""})",
             "error: missing field `expectedText`"},
            {R"({"replacementText":""})", "error: missing field `proposalId`"},
            {R"({"proposalId":"p","sessionId":"s","messageId":"m","path":"/a","expectedText":"",)"
             R"("replacementText":""})",
             "error: missing field `rangeStart`"},
            {R"({"rangeStart":-1})", "error: invalid value: integer `-1`, expected usize"},
            {R"({"rangeStart":3.0})", "error: invalid type: floating point `3.0`, expected usize"},
            {R"(["p","s","m","/a","old","new",0,1])", R"(error: invalid type: string "old", expected usize)"},
            {R"(["p","s","m","/a",0,1,"old","new"])",
             R"({"proposalId":"p","sessionId":"s","messageId":"m","path":"/a","rangeStart":0,"rangeEnd":1,)"
             R"("expectedText":"old","replacementText":"new"})"},
            {R"(["p","s","m","/a",0,1,"old"])",
             "error: invalid length 7, expected struct ApplyAiPatchRequest with 8 elements"},
        });
    // A null `restoreEncoding` reads like an absent one and disappears from the dump, but a null
    // `expectedSha256` is kept as null, so for that field absent and null are different states
    // that must not be merged. In an array, `expectedSha256` may be left off the end, so three
    // elements read, while two fail because `restoreEncoding` needs its slot even when it is null.
    // The outermost brackets of the positional case are the request, the next pair is its `files`
    // list and the innermost pair is one file. Unknown keys such as `status` are ignored.
    run_cases(
        read_restore_request_value,
        {
            {R"({"files":[]})", R"({"files":[]})"},
            {R"({"files":null})", "error: invalid type: null, expected a sequence"},
            {R"({})", "error: missing field `files`"},
            {R"({"files":[{"path":"/a"}]})", R"({"files":[{"path":"/a"}]})"},
            {R"({"files":[{"path":"/a","restoreContents":"","restoreEncoding":null,"status":"added"}]})",
             R"({"files":[{"path":"/a","restoreContents":""}]})"},
            {R"({"files":[{"path":"/a","restoreContents":5}]})",
             "error: invalid type: integer `5`, expected a string"},
            {R"({"files":[{"path":"/a","restoreEncoding":5}]})",
             "error: invalid type: integer `5`, expected a string"},
            {R"({"files":[{"path":null}]})", "error: invalid type: null, expected a string"},
            {R"({"files":[["/a",null]]})",
             "error: invalid length 2, expected struct AiRestoreModifiedFileChange with 4 elements"},
            {R"({"files":[{"path":"/a","expectedSha256":null}]})", R"({"files":[{"path":"/a","expectedSha256":null}]})"},
            {R"({"files":[["/a",null,null,"ab"]]})", R"({"files":[{"expectedSha256":"ab","path":"/a"}]})"},
            {R"({"files":[{"path":"/a","expectedSha256":5}]})",
             "error: invalid type: integer `5`, expected a string"},
            {R"({"files":[7]})",
             "error: invalid type: integer `7`, expected struct AiRestoreModifiedFileChange"},
            {R"([[["/a",null,"gbk"]]])", R"({"files":[{"path":"/a","restoreEncoding":"gbk"}]})"},
            {R"([])",
             "error: invalid length 0, expected struct AiRestoreModifiedFilesRequest with 1 element"},
        });
}

// `arguments` takes whatever JSON type it is given and becomes null when left out. A string
// holding JSON text stays a string and is not parsed into an object. Since `arguments` is the last
// position and has a default, `[null,"read_file"]` is long enough, while `["c"]` stops at index 1,
// where `name` is required. A null `id` reads as no id.
TEST(ToolCall, EdgeCases) {
    run_cases(workspace_tool_call_from_value,
              {
                  {R"({"name":"read_file"})", R"({"name":"read_file","arguments":null})"},
                  {R"({"id":"c","arguments":{}})", "error: missing field `name`"},
                  {R"({"name":null})", "error: invalid type: null, expected a string"},
                  {R"({"name":"r","arguments":"{\"path\":\"a\"}"})",
                   R"({"name":"r","arguments":"{\"path\":\"a\"}"})"},
                  {R"({"name":"r","arguments":[1]})", R"({"name":"r","arguments":[1]})"},
                  {R"({"name":"r","arguments":2.5,"extra":true})", R"({"name":"r","arguments":2.5})"},
                  {R"([null,"read_file"])", R"({"name":"read_file","arguments":null})"},
                  {R"(["c","read_file",{"a":1}])", R"({"id":"c","name":"read_file","arguments":{"a":1}})"},
                  {R"(["c"])", "error: invalid length 1, expected struct WorkspaceToolCall with 3 elements"},
                  {R"([])", "error: invalid length 0, expected struct WorkspaceToolCall with 3 elements"},
                  {R"(["c","r",null,1])", "error: invalid length 4, expected fewer elements in array"},
                  {R"("read_file")",
                   R"(error: invalid type: string "read_file", expected struct WorkspaceToolCall)"},
              });
    // The copy is compared after the read, so a reader that moved the nested `arguments` out of
    // the caller's value, or dropped the unknown `more` key from it, would be caught here.
    const Json value = parse(R"({"id":"c","name":"r","arguments":{"x":[1,2]},"more":1})");
    const Json before = value;
    ASSERT_TRUE(workspace_tool_call_from_value(value).ok());
    EXPECT_EQ(value, before);
}

// An empty task list is valid but a missing one is not, and the list of five shows that the reader
// passes on that many tasks without trimming. `prompt` is the one key a task must have. It is also
// the last of the four positions, so a positional task has to spell out id, name and role first,
// with null where there is none: `["a","n",null]` fails at length 3. One bad task fails the whole
// envelope.
TEST(SubagentTasks, EnvelopeEdgeCases) {
    run_cases(
        read_native_subagent_task_envelope,
        {
            {R"({"tasks":[]})", R"({"tasks":[]})"},
            {R"({"tasks":[{"prompt":"p"}]})", R"({"tasks":[{"prompt":"p"}]})"},
            {R"({"tasks":[{"prompt":"p"},{"prompt":"q"},{"prompt":"r"},{"prompt":"s"},{"prompt":"t"}]})",
             R"({"tasks":[{"prompt":"p"},{"prompt":"q"},{"prompt":"r"},{"prompt":"s"},{"prompt":"t"}]})"},
            {R"({"tasks":[{"id":1,"prompt":"p"}]})", "error: invalid type: integer `1`, expected a string"},
            {R"({})", "error: missing field `tasks`"},
            {R"({"tasks":[{"id":"a"}]})", "error: missing field `prompt`"},
            {R"({"tasks":["p"]})",
             R"(error: invalid type: string "p", expected struct NativeSubagentTaskRequest)"},
            {R"("x")", R"(error: invalid type: string "x", expected struct NativeSubagentTaskEnvelope)"},
            {R"([[["a","n",null,"p"]]])", R"({"tasks":[{"id":"a","name":"n","prompt":"p"}]})"},
            {R"([[["a","n",null]]])",
             "error: invalid length 3, expected struct NativeSubagentTaskRequest with 4 elements"},
            {R"([])", "error: invalid length 0, expected struct NativeSubagentTaskEnvelope with 1 element"},
        });
}

// `appliedDefaults` becomes an empty map when its key is missing or the array ends before it, yet
// an explicit null is an error: having a default does not make a field accept null. The two number
// errors differ on purpose in wording: -1 is an integer outside u32, so the value is invalid,
// while 1.5 is not an integer, so the type is.
TEST(PromptDefaultsState, EdgeCases) {
    run_cases(
        read_prompt_defaults_state,
        {
            {R"({"schemaVersion":1,"packageVersion":"0.6.2"})",
             R"({"schemaVersion":1,"packageVersion":"0.6.2","appliedDefaults":{}})"},
            {R"({"schemaVersion":-1,"packageVersion":"0.6.2"})",
             "error: invalid value: integer `-1`, expected u32"},
            {R"({"schemaVersion":1.5,"packageVersion":"0.6.2"})",
             "error: invalid type: floating point `1.5`, expected u32"},
            {R"({"schemaVersion":1,"packageVersion":"1","appliedDefaults":null})",
             "error: invalid type: null, expected a map"},
            {R"({"schemaVersion":1,"packageVersion":"1","appliedDefaults":{"b.md":"2","a.md":"1"}})",
             R"({"schemaVersion":1,"packageVersion":"1","appliedDefaults":{"a.md":"1","b.md":"2"}})"},
            {R"({"schemaVersion":1,"packageVersion":"1","appliedDefaults":{"a.md":1}})",
             "error: invalid type: integer `1`, expected a string"},
            {R"([1,"1"])", R"({"schemaVersion":1,"packageVersion":"1","appliedDefaults":{}})"},
            {R"([1])", "error: invalid length 1, expected struct AgentPromptDefaultsState with 3 elements"},
        });
}

// These cases start from text rather than from a parsed value because a parsed object keeps one
// value per key and loses the order in which keys were written. Duplicate keys, trailing
// characters and which error comes first can be observed on the text alone.
TEST(ExternalFileAccessRequest, ReadFromText) {
    auto from_text = [](const std::string& text) {
        return outcome(read_external_file_access_request_text(text));
    };
    // Whitespace around the record is allowed and a null `paths` reads as absent. The expected
    // strings in this test list their keys alphabetically, not in the record's positional order,
    // and new ones must do the same to match.
    EXPECT_EQ(from_text(R"( {"path":"/x","operation":"read","reason":"r","paths":null} )"),
              R"({"operation":"read","path":"/x","reason":"r"})");
    EXPECT_EQ(
        from_text(
            "\n\t{\"reason\":\"r\",\"path\":\"/x\",\"operation\":\"write\",\"paths\":[\"a\",\"b\"]}\r\n"),
        R"({"operation":"write","path":"/x","paths":["a","b"],"reason":"r"})");
    EXPECT_EQ(from_text(R"({"path":"/x","operation":"read"})"), "error: missing field `reason`");
    // A complete record is not enough: after it, nothing but whitespace may follow, so both a
    // stray character and a second JSON value are refused.
    EXPECT_EQ(from_text(R"({"path":"/x","operation":"read","reason":"r"} x)"), "error: trailing characters");
    EXPECT_EQ(from_text(R"({"path":"/x","operation":"read","reason":"r"}{})"), "error: trailing characters");
    // A repeated key is an error even though each value is valid by itself; neither the first nor
    // the last one wins.
    EXPECT_EQ(from_text(R"({"path":"/x","path":"/y","operation":"read","reason":"r"})"),
              "error: duplicate field `path`");
    // Keys are read in text order: the first bad value in the text wins.
    EXPECT_EQ(from_text(R"({"reason":1,"operation":2})"),
              "error: invalid type: integer `1`, expected a string");
    // The positions are path, operation, reason, scope, approvalKey and paths, so "k" at index 4
    // is the approval key and the nulls on either side leave scope and paths unset.
    EXPECT_EQ(from_text(R"(["/x","read","r",null,"k",null])"),
              R"({"approvalKey":"k","operation":"read","path":"/x","reason":"r"})");
    // Optional keys may be missing from an object but not from an array: `scope` at index 3 has no
    // element, so the reported length is 3.
    EXPECT_EQ(from_text(R"(["/x","read","r"])"),
              "error: invalid length 3, expected struct AiExternalFileAccessRequest with 6 elements");
    EXPECT_EQ(from_text(R"("x")"),
              R"(error: invalid type: string "x", expected struct AiExternalFileAccessRequest)");
    EXPECT_EQ(from_text(""), "error: EOF while parsing a value");
}

TEST(WebSearchBroker, ResultsFromText) {
    // The list reader expects the opening bracket to have been consumed already, so the lambda
    // pulls that one token and then hands over the same reader. The token check is an EXPECT
    // because a fatal ASSERT cannot be used in a function that returns a value.
    auto results = [](const std::string& text) {
        json::JsonPullReader reader(text);
        json::Token bracket;
        EXPECT_TRUE(reader.next(bracket).ok());
        return outcome(read_web_search_broker_results(reader));
    };
    // Object and positional entries may be mixed in one list. The null at index 3 leaves
    // `publishedAt` unset, so "src" at index 4 becomes `source`.
    EXPECT_EQ(
        results(R"([{"title":"t","url":"u","snippet":"s"},["t2","u2","s2",null,"src"]])"),
        R"([{"snippet":"s","title":"t","url":"u"},{"snippet":"s2","source":"src","title":"t2","url":"u2"}])");
    EXPECT_EQ(results("[]"), "[]");
    // The first entry is valid, but the second one's error replaces the whole result; no partial
    // list is returned.
    EXPECT_EQ(results(R"([{"title":"t","url":"u","snippet":"s"},{"title":"t","url":"u"}])"),
              "error: missing field `snippet`");
    EXPECT_EQ(results(R"([["t","u","s",null]])"),
              "error: invalid length 4, expected struct WebSearchBrokerResult with 5 elements");
    EXPECT_EQ(results(R"([5])"), "error: invalid type: integer `5`, expected struct WebSearchBrokerResult");
    // The same record read from a parsed value instead of from text: a null `publishedAt` is
    // dropped here too.
    run_cases(read_web_search_broker_result,
              {
                  {R"({"title":"t","url":"u","snippet":"s","publishedAt":null})",
                   R"({"title":"t","url":"u","snippet":"s"})"},
              });
}

TEST(LargeFileChunkRequest, Forms) {
    // The first offset is 2^64 - 1, the largest u64, and must survive without rounding. One more
    // no longer fits an integer, so the parser delivers a floating point number, and the error is
    // about its type and shows the rounded digits. An object may omit `length` and `encoding`, but
    // an array needs a slot for both, hence the failure at three elements.
    run_cases(read_large_file_chunk_request_value,
              {
                  {R"({"path":"/a","offset":18446744073709551615})",
                   R"({"path":"/a","offset":18446744073709551615})"},
                  {R"({"path":"/a","offset":18446744073709551616})",
                   "error: invalid type: floating point `18446744073709552000.0`, expected u64"},
                  {R"({"path":"/a","offset":-1})", "error: invalid value: integer `-1`, expected u64"},
                  {R"({"path":"/a"})", "error: missing field `offset`"},
                  {R"({"path":"/a","offset":0,"length":null,"encoding":"gbk"})",
                   R"({"path":"/a","offset":0,"encoding":"gbk"})"},
                  {R"(["/a",0,1024,null])", R"({"path":"/a","offset":0,"length":1024})"},
                  {R"(["/a",0,1024])",
                   "error: invalid length 3, expected struct LargeFileChunkRequest with 4 elements"},
                  {R"(["/a",0,null,null,null])", "error: invalid length 5, expected fewer elements in array"},
              });
}

}  // namespace
}  // namespace brackwen::protocol::testing
