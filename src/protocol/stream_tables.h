/*
 * Pairs JSON keys with struct members through pointers to members, so that generic record code can
 * write a struct without a hand-made writer for it. The wrapper around each field settles what
 * absence looks like: `required` holds a plain value, `nullable` puts null under the key, and
 * `optional` drops the key. json::write_record and json::record_text take a struct and work from
 * its table, and a member that is itself a record goes through that record's own table. The codec
 * and the enum names defined first serve the AiModifiedFile table further down.
 */
#pragma once

// The field tables of the records the backend only writes: the stream event
// and the records inside it, and the replies of the provider settings
// commands. The writer derives their text from these tables in declared key
// order; the page keeps hand-written types for them. In the event every key
// is written, null when absent; in the tool result `modelResult` is left out
// when absent. Include only where the writers are instantiated.

#include <array>
#include <string_view>
#include <tuple>

#include "base/json/record_kit.h"
#include "protocol/command_replies.h"
#include "protocol/record_tables.h"
#include "protocol/stream_fields.h"

namespace brackwen::protocol {

// A flag written as true or null, never false: the page reads a missing
// mark and a false one alike. Null reads as false.
struct TrueOrNullCodec {
    using value_type = bool;
    static constexpr std::string_view expecting = "a boolean";
    // Goes with to_json, which turns false into null: without this, text written through the codec
    // could not be read back.
    static constexpr bool accepts_null = true;
    static Status read(const Json& v, bool& out) {
        // Null is settled before the plain boolean codec sees it. `out` is set, not left alone, so
        // a record that already held true does not keep it.
        if (v.is_null()) {
            out = false;
            return {};
        }
        // A literal false is still accepted here, although to_json does not produce one.
        return json::BoolCodec::read(v, out);
    }
    // `Json()` is a null value. The fields using this codec are `required`, so the key itself
    // stays: a file that was not cut short has "truncated":null.
    static Json to_json(bool v) { return v ? Json(true) : Json(); }
};

}  // namespace brackwen::protocol

namespace brackwen::json {

template <>
struct EnumTraits<protocol::FileChangeKind> {
    // Indexed by the enumerator's value, so the order must follow FileChangeKind: Deleted has the
    // value 2 and gives names[2], "deleted". file_change_kind_name hands out `.data()` as a C
    // string, which works because each entry views a whole string literal with its closing NUL; a
    // view of part of a longer text would break it.
    static constexpr std::array<std::string_view, 4> names = {"added", "modified", "deleted", "renamed"};
};

// ---- stream event ----------------------------------------------------------

BRACKWEN_RECORD(RunBlocker, "struct RunBlocker", required("reason", &R::reason),
                nullable("nextAction", &R::next_action));

// A count of zero is written as 0. That no count is known is told one level up, by a null
// `inputTokenStats` in the event.
BRACKWEN_RECORD(InputTokenStats, "struct InputTokenStats", required("usedTokens", &R::used_tokens));

// Neither key can be null, so a tool that created no file is shown by a null `createdFile` in the
// tool result, not by a record with empty texts.
BRACKWEN_RECORD(AiCreatedFile, "struct AiCreatedFile", required("path", &R::path),
                required("name", &R::name));

// The two file fields are null when absent, but `modelResult` needs three states: an empty
// optional drops the key, an optional holding a JSON null writes "modelResult":null, and other
// values are written as they are. Making it `nullable` would merge the first two.
BRACKWEN_RECORD(AiStreamToolResult, "struct AiStreamToolResult",             //
                required("name", &R::name),                                  //
                required("ok", &R::ok),                                      //
                nullable("createdFile", &R::created_file),                   //
                nullable("externalFileRequest", &R::external_file_request),  //
                optional("modelResult", &R::model_result));

// The wrappers follow the member types in stream_fields.h: `nullable` for each std::optional,
// `required` for each plain string. A subagent with no outcome yet therefore has both
// "result":null and "error":null.
BRACKWEN_RECORD(AiStreamSubagent, "struct AiStreamSubagent",        //
                required("id", &R::id),                             //
                required("name", &R::name),                         //
                nullable("role", &R::role),                         //
                required("prompt", &R::prompt),                     //
                nullable("providerId", &R::provider_id),            //
                nullable("modelId", &R::model_id),                  //
                nullable("model", &R::model),                       //
                nullable("reasoningEffort", &R::reasoning_effort),  //
                required("status", &R::status),                     //
                nullable("result", &R::result),                     //
                nullable("error", &R::error));

// With no nullable field, a member nobody filled in is written with its default: the range as 0
// and 0, the texts as empty strings.
BRACKWEN_RECORD(AiPatchProposal, "struct AiPatchProposal",    //
                required("id", &R::id),                       //
                required("sessionId", &R::session_id),        //
                required("messageId", &R::message_id),        //
                required("path", &R::path),                   //
                required("diff", &R::diff),                   //
                required("rangeStart", &R::range_start),      //
                required("rangeEnd", &R::range_end),          //
                required("expectedText", &R::expected_text),  //
                required("replacementText", &R::replacement_text));

// `restoreContents` and `restoreEncoding` are left out, null, or a text.
BRACKWEN_RECORD(AiModifiedFile, "struct AiModifiedFile",                                        //
                required("path", &R::path),                                                     //
                required("name", &R::name),                                                     //
                required<EnumCodec<protocol::FileChangeKind>>("status", &R::status),            //
                nullable("oldPath", &R::old_path),                                              //
                required("unifiedDiff", &R::unified_diff),                                      //
                required("additions", &R::additions),                                           //
                required("deletions", &R::deletions),                                           //
                required<protocol::TrueOrNullCodec>("truncated", &R::truncated),                //
                required<protocol::TrueOrNullCodec>("external", &R::external),                  //
                optional<NullableCodec<StringCodec>>("restoreContents", &R::restore_contents),  //
                optional<NullableCodec<StringCodec>>("restoreEncoding", &R::restore_encoding),  //
                nullable("afterSha256", &R::after_sha256));

// Only `type` is a plain value. A text delta that sets `type` and `text` still carries the other
// 22 keys as null. Boxed and std::optional members share the `nullable` wrapper, so moving a
// member into or out of a box needs no change of wrapper here.
BRACKWEN_RECORD(AiStreamEvent, "struct AiStreamEvent",               //
                required("type", &R::type),                          //
                nullable("sessionId", &R::session_id),               //
                nullable("messageId", &R::message_id),               //
                nullable("turnId", &R::turn_id),                     //
                nullable("model", &R::model),                        //
                nullable("reasoningEffort", &R::reasoning_effort),   //
                nullable("phase", &R::phase),                        //
                nullable("outcome", &R::outcome),                    //
                nullable("blocker", &R::blocker),                    //
                nullable("text", &R::text),                          //
                nullable("contextSummary", &R::context_summary),     //
                nullable("inputTokenStats", &R::input_token_stats),  //
                nullable("inputImageCount", &R::input_image_count),  //
                nullable("toolResult", &R::tool_result),             //
                nullable("toolName", &R::tool_name),                 //
                nullable("toolCallId", &R::tool_call_id),            //
                nullable("toolActionKey", &R::tool_action_key),      //
                nullable("toolPhase", &R::tool_phase),               //
                nullable("toolOk", &R::tool_ok),                     //
                nullable("subagent", &R::subagent),                  //
                nullable("patch", &R::patch),                        //
                nullable("modifiedFiles", &R::modified_files),       //
                nullable("error", &R::error),                        //
                nullable("status", &R::status));

// ---- command replies -------------------------------------------------------

BRACKWEN_RECORD(ConnectionTestResult, "struct ConnectionTestResult",  //
                required("ok", &R::ok),                               //
                required("message", &R::message),                     //
                nullable("normalizedBaseUrl", &R::normalized_base_url));

BRACKWEN_RECORD(SlashCommandList, "struct SlashCommandList", required("commands", &R::commands));

// The item is an object with one key, such as {"id":"m1"}, not a bare string.
BRACKWEN_RECORD(ProviderModelItem, "struct ProviderModelItem", required("id", &R::id));

// `normalizedBaseUrl` is `required` here but `nullable` in ConnectionTestResult, so the two lines
// are not interchangeable.
BRACKWEN_RECORD(ProviderModelList, "struct ProviderModelList",           //
                required("normalizedBaseUrl", &R::normalized_base_url),  //
                required("models", &R::models));

}  // namespace brackwen::json
