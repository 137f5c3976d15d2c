// Context payload, editor context and run recovery records.

#include <gtest/gtest.h>

#include "protocol/context_payload.h"
#include "record_dump.h"

namespace brackwen::protocol::testing {
namespace {

// What an empty payload reads back as: the six lists are written even when empty, and the optional
// records are left out.
const std::string kEmptyPayload = R"({"openTabs":[],"searchResults":[],"references":[],"slashCommands":[],)"
                                  R"("externalFileApprovals":[],"pendingApprovedWorkspaceToolCalls":[]})";

// Builds an expected dump by laying the given members over the empty payload. A key that is
// already there has its whole value replaced, so "references":[...] takes the place of the empty
// list and the other five lists stay. The argument must be a complete JSON object.
std::string payload(const std::string& members) {
    Json out = parse(kEmptyPayload);
    out.update(parse(members));
    return out.dump();
}

// The slash command fields other than domain and allowEmptyMessage, without braces, so that each
// row can add its own domain and close the object.
const std::string kSlash =
    R"("id":"internal:web-search","name":"web","label":"Web","description":"d","prompt":"p")";

// An optional record such as currentFile accepts null as absent, but the lists refuse it. Members
// a reference does not declare, such as id, are dropped, while an explicit "truncated":false is
// kept. A slash command always dumps allowEmptyMessage: absent becomes false, yet null is refused
// because the field has a default and is not optional. Domain names are case-sensitive, so
// Internal is as unknown as skill.
TEST(ContextPayload, EdgeCases) {
    // Errors inside nested records come out with the inner message alone and no path to the field.
    // The number rules differ in wording: -1 is an integer out of range, "invalid value", while
    // 1.5 is the wrong type.
    run_cases(
        read_context_payload_content,
        {
            {"{}", kEmptyPayload},
            {R"({"currentFile":null})", kEmptyPayload},
            {R"({"openTabs":null})", "error: invalid type: null, expected a sequence"},
            {"null", "error: invalid type: null, expected struct AiContextPayload"},
            {R"({"references":[{"kind":"file","label":"a","path":"/a"}]})",
             payload(R"({"references":[{"kind":"file","label":"a","path":"/a"}]})")},
            {R"({"references":[{"kind":"symbol","label":"a","path":"/a","id":"r1","truncated":false}]})",
             payload(R"({"references":[{"kind":"symbol","label":"a","path":"/a","truncated":false}]})")},
            {R"({"references":[{"kind":"file","path":"/a"}]})", "error: missing field `label`"},
            {R"({"references":[{"kind":"file","label":"a","path":"/a","startLine":-1}]})",
             "error: invalid value: integer `-1`, expected usize"},
            {R"({"slashCommands":[{)" + kSlash + R"(,"domain":"skill"}]})",
             "error: unknown variant `skill`, expected one of `internal`, `workspaceSkill`, `userSkill`"},
            {R"({"slashCommands":[{)" + kSlash + R"(,"domain":"Internal"}]})",
             "error: unknown variant `Internal`, expected one of `internal`, `workspaceSkill`, `userSkill`"},
            {R"({"slashCommands":[{)" + kSlash + R"(,"domain":"userSkill"}]})",
             payload(R"({"slashCommands":[{)" + kSlash +
                     R"(,"domain":"userSkill","allowEmptyMessage":false}]})")},
            {R"({"slashCommands":[{)" + kSlash + R"(,"domain":"internal","allowEmptyMessage":null}]})",
             "error: invalid type: null, expected a boolean"},
            {R"({"externalFileApprovals":["a",5]})", "error: invalid type: integer `5`, expected a string"},
            {R"({"pendingApprovedWorkspaceToolCalls":["read_file"]})",
             R"(error: invalid type: string "read_file", expected struct WorkspaceToolCall)"},
            {R"({"runtimeRecovery":{"previousMessageId":"m","eventCount":1,"completedToolResults":0,)"
             R"("failedToolResults":0,"recentEvents":[{"id":"e","type":"t","createdAt":1.5}]}})",
             "error: invalid type: floating point `1.5`, expected u64"},
        });
    // An image keeps only its two declared fields.
    run_cases(read_image_attachments,
              {
                  {R"([{"id":"i","name":"n","mimeType":"image/png","dataUrl":"data:x"}])",
                   R"([{"mimeType":"image/png","dataUrl":"data:x"}])"},
                  {R"([{"dataUrl":"d"}])", "error: missing field `mimeType`"},
                  {R"([{}])", "error: missing field `mimeType`"},
                  {R"([["image/png","d"]])", R"([{"mimeType":"image/png","dataUrl":"d"}])"},
                  {R"([["image/png"]])",
                   "error: invalid length 1, expected struct AiImageAttachment with 2 elements"},
                  {R"(["x"])", R"(error: invalid type: string "x", expected struct AiImageAttachment)"},
              });
}

// The flag has three states. Code that tests its value without has_value() would merge "not given"
// with "given as false", and the dump would then gain or lose the member.
TEST(ContextPayload, ReferenceTruncatedNotSetIsNotFalse) {
    const auto a = read_context_reference(parse(R"({"kind":"file","label":"a","path":"/a"})"));
    const auto b =
        read_context_reference(parse(R"({"kind":"file","label":"a","path":"/a","truncated":false})"));
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_FALSE(a->truncated.has_value());
    EXPECT_EQ(b->truncated, std::optional<bool>(false));
}

// A tab needs all four fields. A key in the wrong case counts as unknown, so Path leads to a
// missing path and not to a complaint about Path itself. Objects and arrays may be mixed within
// one list, and both kinds dump as objects.
TEST(EditorContext, ObjectForms) {
    run_cases(
        read_open_tabs,
        {
            {R"([{"path":"p","name":"n","languageName":"C"}])", "error: missing field `dirty`"},
            {R"([{"path":"p","name":"n","languageName":"C","dirty":"yes"}])",
             R"(error: invalid type: string "yes", expected a boolean)"},
            {R"([{"Path":"p","name":"n","languageName":"C","dirty":true}])", "error: missing field `path`"},
            {R"([["p","n","C"]])",
             "error: invalid length 3, expected struct AiOpenTabContext with 4 elements"},
            {R"([["p","n","C",true,1]])", "error: invalid length 5, expected fewer elements in array"},
            {R"([null])", "error: invalid type: null, expected struct AiOpenTabContext"},
            {R"([["p","n","C",true],{"path":"q","name":"m","languageName":"D","dirty":false}])",
             R"([{"path":"p","name":"n","languageName":"C","dirty":true},)"
             R"({"path":"q","name":"m","languageName":"D","dirty":false}])"},
        });
    auto file = [](const Json& v) { return read_file_context(v); };
    run_cases(file, {
                        {R"({"path":"p","name":"n","languageName":"C","readonly":false})",
                         "error: missing field `contentLength`"},
                    });
    auto selection = [](const Json& v) { return read_selection_context(v); };
    // The eight fields that follow path and text. Those two are left out so that each row can
    // supply, spoil or omit them.
    const std::string full =
        R"("startOffset":0,"endOffset":1,"startLine":0,"startColumn":1,"endLine":1,"endColumn":1,)"
        R"("truncated":false,"originalLength":1)";
    // Values are checked before absent keys are looked for: the first row lacks text as well, yet
    // the null path is what gets reported. In the second row endLine sorts before text, so "x" is
    // named and not the 5. A line number of 2.0 is refused although it is whole, because it was
    // written as floating point.
    run_cases(selection,
              {
                  // A wrong value wins over a missing key.
                  {R"({"path":null,)" + full + "}", "error: invalid type: null, expected a string"},
                  // Of two wrong values the smaller key in byte order is reported.
                  {R"({"path":"p","text":5,"startOffset":0,"endOffset":1,"startLine":0,"startColumn":1,)"
                   R"("endLine":"x","endColumn":1,"truncated":false,"originalLength":1})",
                   R"(error: invalid type: string "x", expected usize)"},
                  {R"({"path":"p","text":"t",)" + full + "}", R"({"path":"p","text":"t",)" + full + "}"},
                  {R"({"path":"p","text":"t","startOffset":0,"endOffset":1,"startLine":-1,"startColumn":1,)"
                   R"("endLine":1,"endColumn":1,"truncated":false,"originalLength":1})",
                   "error: invalid value: integer `-1`, expected usize"},
                  {R"({"path":"p","text":"t","startOffset":0,"endOffset":1,"startLine":2.0,"startColumn":1,)"
                   R"("endLine":1,"endColumn":1,"truncated":false,"originalLength":1})",
                   "error: invalid type: floating point `2.0`, expected usize"},
              });
}

TEST(EditorContext, PositionalPayloadAndSlashCommands) {
    // The array holds three optional records, then the six lists, then one more optional element.
    // Given just three elements, the lists at indexes 3 to 8 default to empty and reading stops at
    // index 9, the same place as for an array of nine. The last element must be written, if only
    // as null.
    const std::string nine = "error: invalid length 9, expected struct AiContextPayload with 10 elements";
    run_cases(read_context_payload_content,
              {
                  {"[null,null,null]", nine},
                  {"[null,null,null,[],[],[],[],[],[]]", nine},
                  {"[null,null,null,[],[],[],[],[],[],null]", kEmptyPayload},
                  {"[null,null,null,[],[],[],[],[],[],null,1]",
                   "error: invalid length 11, expected fewer elements in array"},
              });
    // The seventh element, allowEmptyMessage, defaults to false, so six are enough; five stop at
    // index 5, prompt, and report length 5. The domain takes the second place, and inside the
    // array it may be a plain name or an object with one key.
    run_cases(
        read_slash_commands,
        {
            {R"([["i","internal","n","l","d","p"]])",
             R"([{"id":"i","domain":"internal","name":"n","label":"l","description":"d","prompt":"p",)"
             R"("allowEmptyMessage":false}])"},
            {R"([["i","internal","n","l","d"]])",
             "error: invalid length 5, expected struct AiSlashCommandSelection with 7 elements"},
            {R"([["i",{"workspaceSkill":null},"n","l","d","p",true]])",
             R"([{"id":"i","domain":"workspaceSkill","name":"n","label":"l","description":"d","prompt":"p",)"
             R"("allowEmptyMessage":true}])"},
        });
    // A domain is either its name or an object whose single key is the name and whose value is
    // null. No key or two keys give the same message. For {"bad":1} the unknown name is reported
    // and the wrong value is never reached, while {"internal":true} gets past the name and fails
    // on the value.
    run_cases(
        read_slash_command_domain,
        {
            {R"("internal")", R"("internal")"},
            {R"({"internal":null})", R"("internal")"},
            {R"({"internal":true})", "error: invalid type: boolean `true`, expected unit"},
            {R"({"internal":null,"userSkill":null})",
             "error: invalid value: map, expected map with a single key"},
            {R"({})", "error: invalid value: map, expected map with a single key"},
            {"5", "error: invalid type: integer `5`, expected string or map"},
            {"null", "error: invalid type: null, expected string or map"},
            {R"("Internal")",
             "error: unknown variant `Internal`, expected one of `internal`, `workspaceSkill`, `userSkill`"},
            // The name is checked before the value.
            {R"({"bad":1})",
             "error: unknown variant `bad`, expected one of `internal`, `workspaceSkill`, `userSkill`"},
        });
}

TEST(RecoveryContext, EdgeCases) {
    // The three required counters, shared by input and expected output so that the two cannot
    // drift apart.
    const std::string counts = R"("eventCount":3,"completedToolResults":1,"failedToolResults":0)";
    // The object is left open on purpose: each row adds its members and the closing brace, and
    // base_dump is completed the same way.
    const std::string base = R"({"previousMessageId":"m",)" + counts;
    const std::string base_dump =
        R"({"previousMessageId":"m",)" + counts + R"(,"modifiedFiles":[],"recentEvents":[])";
    // Of several missing fields the first in declaration order is named, so an object with just
    // completedToolResults reports previousMessageId. The row with eventCount -3 repeats a key
    // already present in base as 3; the later value wins and is the one refused. The phase is free
    // text, as "dreaming" shows. The largest createdAt, 18446744073709551615, is 2^64 - 1 and must
    // come through without rounding. In a positional event the seventh element is ok.
    run_cases(
        read_runtime_recovery_context,
        {
            {R"({"previousMessageId":"m"})", "error: missing field `eventCount`"},
            {R"({"completedToolResults":1})", "error: missing field `previousMessageId`"},
            {R"({"previousMessageId":null,)" + counts + "}", "error: invalid type: null, expected a string"},
            {base + R"(,"previousTurnId":null})", base_dump + "}"},
            {base + "}", base_dump + "}"},
            {base + R"(,"modifiedFiles":null})", "error: invalid type: null, expected a sequence"},
            {base + R"(,"recentEvents":null})", "error: invalid type: null, expected a sequence"},
            {base + R"(,"modifiedFiles":[1]})", "error: invalid type: integer `1`, expected a string"},
            {base + R"(,"lastSafeEvent":null})", base_dump + "}"},
            {base + R"(,"lastSafeEvent":"e"})",
             R"(error: invalid type: string "e", expected struct AiRuntimeRecoveryEvent)"},
            {base + R"(,"phase":"dreaming","eventCount":-3})",
             "error: invalid value: integer `-3`, expected usize"},
            {base + R"(,"phase":"dreaming"})", base_dump + R"(,"phase":"dreaming"})"},
            {base + R"(,"recentEvents":[["e1","tool_result",5,null,null,null,true,null],)"
                    R"({"id":"e2","type":"custom","createdAt":18446744073709551615,"ok":null}]})",
             R"({"previousMessageId":"m",)" + counts +
                 R"(,"modifiedFiles":[],"recentEvents":[{"id":"e1","type":"tool_result","createdAt":5,)"
                 R"("ok":true},{"id":"e2","type":"custom","createdAt":18446744073709551615}]})"},
            {base + R"(,"recentEvents":[{"id":"e","type":"t","createdAt":-1}]})",
             "error: invalid value: integer `-1`, expected u64"},
            {base + R"(,"recentEvents":[null]})",
             "error: invalid type: null, expected struct AiRuntimeRecoveryEvent"},
            {base + R"(,"recentEvents":[{"id":"e","type":"t","createdAt":1,"ok":"true"}]})",
             R"(error: invalid type: string "true", expected a boolean)"},
        });
    // Six elements end before modifiedFiles at index 6, which defaults to an empty list, so
    // reading stops at index 7 and reports 7, just as it does when that list is given. The element
    // at index 7 has no default here and must be written as null.
    const std::string seven =
        "error: invalid length 7, expected struct AiRuntimeRecoveryContext with 9 elements";
    // Eight elements are enough, since recentEvents at index 8 defaults to an empty list; the rows
    // with and without it give the same dump. Ten leave one over.
    run_cases(read_runtime_recovery_context_array,
              {
                  {R"(["m",null,null,3,1,0])", seven},
                  {R"(["m",null,null,3,1,0,[]])", seven},
                  {R"(["m",null,null,3,1,0,[],null])", base_dump + "}"},
                  {R"(["m",null,null,3,1,0,[],null,[]])", base_dump + "}"},
                  {R"(["m",null,null,3,1,0,[],null,[],1])",
                   "error: invalid length 10, expected fewer elements in array"},
              });
    // The event has no list at its end to fall back on, so the eighth element is needed even when
    // it is null.
    run_cases(read_runtime_recovery_event_array,
              {
                  {R"(["e","t",1,null,null,null,null])",
                   "error: invalid length 7, expected struct AiRuntimeRecoveryEvent with 8 elements"},
              });
}

}  // namespace
}  // namespace brackwen::protocol::testing
