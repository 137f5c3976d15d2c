/*
 * Tells the reader templates how JSON maps onto the protocol's structs. Each table row pairs a
 * JSON key with a member pointer, and the order of the rows is the order of the positional array
 * form. The kind of row decides what a missing key does: required fails, optional leaves the
 * member empty, and defaulted leaves the value the member starts with. A row takes its codec from
 * the member's type unless it names one; the two codecs and the enum name lists cover types that a
 * field table cannot describe.
 */
#pragma once

// The field table of every record of the data model. Every reader is derived
// from these tables; include this header only where readers are instantiated
// (the protocol's reader translation unit, the record tests, and the search
// broker client, which reads the results inside its answer).

#include <array>
#include <string_view>
#include <tuple>

#include "base/json/record_kit.h"
#include "protocol/chat_request.h"
#include "protocol/context_payload.h"
#include "protocol/exchange.h"
#include "protocol/history.h"
#include "protocol/provider_config.h"
#include "protocol/tool_transport.h"

namespace brackwen::protocol {

// The tagged union of the runtime history: `kind` found anywhere in an
// object, or the flat array [kind, field values...].
struct RuntimeHistoryEntryCodec {
    using value_type = AiRuntimeHistoryEntry;
    static constexpr std::string_view expecting = "internally tagged enum AiRuntimeHistoryEntry";
    // An entry itself is never null. A null "runtime" in a history message is handled one level
    // up, by the NullableCodec wrapped around this codec.
    static constexpr bool accepts_null = false;
    // The result goes into out and the outcome into the Status, so a caller must check the Status
    // before using out.
    static Status read(const Json& v, AiRuntimeHistoryEntry& out);
    // Shares the function used for dumps and replay, so both produce the same shape, `kind`
    // included.
    static Json to_json(const AiRuntimeHistoryEntry& v) { return runtime_history_entry_to_json(v); }
};

// A verdict: a string or a one-key map with a null value; "jsonModeCertified"
// reads as unsupported.
struct ToolTransportCapabilityCodec {
    using value_type = ToolTransportCapability;
    static constexpr std::string_view expecting = "string or map";
    // This concerns the verdict as a whole. The null inside the one-key map belongs to that form
    // and is dealt with in read().
    static constexpr bool accepts_null = false;
    static Status read(const Json& v, ToolTransportCapability& out);
    // The name converts to a JSON string, so a verdict is written in the string form even if it
    // was read from the map form. A verdict read from "jsonModeCertified" is therefore written
    // back under the name for unsupported.
    static Json to_json(ToolTransportCapability v) { return tool_transport_capability_name(v); }
};

}  // namespace brackwen::protocol

namespace brackwen::json {

template <>
struct EnumTraits<protocol::AiSlashCommandDomain> {
    // The order is that of the AiSlashCommandDomain enumerators: "userSkill" stands at index 2,
    // the value of UserSkill. Reordering one side alone would pair names with the wrong domains
    // without a compile error.
    static constexpr std::array<std::string_view, 3> names = {"internal", "workspaceSkill", "userSkill"};
};

template <>
struct EnumTraits<protocol::AiRuntimeHistoryKind> {
    // Three lists run in parallel: these names, the AiRuntimeHistoryKind enumerators and the
    // alternatives of the AiRuntimeHistoryEntry variant. "subagentRequest" is index 2 in each of
    // them, so a new kind has to take the same place in all three.
    static constexpr std::array<std::string_view, 4> names = {"workspaceToolRequest", "workspaceToolResult",
                                                              "subagentRequest", "subagentResult"};
};

// The table of protocol::Type; stream_tables.h declares its tables with it too.
#define BRACKWEN_RECORD(Type, Expecting, ...)                        \
    template <>                                                      \
    struct RecordTraits<protocol::Type> {                            \
        using R = protocol::Type;                                    \
        static constexpr std::string_view expecting = Expecting;     \
        static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
    }

// ---- chat request ----------------------------------------------------------

BRACKWEN_RECORD(AiChatRequest, "struct AiChatRequest",  //
                required("sessionId", &R::session_id),  //
                optional("messageId", &R::message_id),  //
                optional("streamId", &R::stream_id),    //
                required("message", &R::message),       //
                defaulted("images", &R::images),        //
                defaulted("history", &R::history),      //
                optional("mode", &R::mode),             //
                required("config", &R::config),         //
                required("context", &R::context),       //
                optional("locale", &R::locale));

// ---- context payload -------------------------------------------------------

BRACKWEN_RECORD(AiImageAttachment, "struct AiImageAttachment",  //
                required("mimeType", &R::mime_type),            //
                required("dataUrl", &R::data_url));

// The struct's initial 0 and false are no fallback here: an object without "readonly" fails to
// read.
BRACKWEN_RECORD(AiFileContext, "struct AiFileContext",          //
                required("path", &R::path),                     //
                required("name", &R::name),                     //
                required("languageName", &R::language_name),    //
                required("contentLength", &R::content_length),  //
                required("dirty", &R::dirty),                   //
                required("readonly", &R::readonly));

// This is not a prefix of the AiFileContext table: "dirty" is at index 3 here and at index 4
// there, so a positional array for one record does not fit the other.
BRACKWEN_RECORD(AiOpenTabContext, "struct AiOpenTabContext",  //
                required("path", &R::path),                   //
                required("name", &R::name),                   //
                required("languageName", &R::language_name),  //
                required("dirty", &R::dirty));

// Eight of the ten rows are numbers or a flag, six of them line, column and offset values of the
// same type. Swapping two such rows would still compile and leave the object form working, but
// would put positional values into the wrong members.
BRACKWEN_RECORD(AiSelectionContext, "struct AiSelectionContext",  //
                required("path", &R::path),                       //
                required("text", &R::text),                       //
                required("startOffset", &R::start_offset),        //
                required("endOffset", &R::end_offset),            //
                required("startLine", &R::start_line),            //
                required("startColumn", &R::start_column),        //
                required("endLine", &R::end_line),                //
                required("endColumn", &R::end_column),            //
                required("truncated", &R::truncated),             //
                required("originalLength", &R::original_length));

// In positional form a hit is, for example, ["a.cpp", 12, 4, "int x;"], with line before column
// and the preview last.
BRACKWEN_RECORD(AiSearchResultContext, "struct AiSearchResultContext",  //
                required("path", &R::path),                             //
                required("line", &R::line),                             //
                required("column", &R::column),                         //
                required("preview", &R::preview));

// "path" is required whatever the kind, so a reference that concerns no file must still carry the
// key. The eight rows after it may be missing independently; the table does not demand that a
// start comes with an end.
BRACKWEN_RECORD(AiContextReference, "struct AiContextReference",  //
                required("kind", &R::kind),                       //
                required("label", &R::label),                     //
                required("path", &R::path),                       //
                optional("text", &R::text),                       //
                optional("languageName", &R::language_name),      //
                optional("startLine", &R::start_line),            //
                optional("startColumn", &R::start_column),        //
                optional("endLine", &R::end_line),                //
                optional("endColumn", &R::end_column),            //
                optional("truncated", &R::truncated),             //
                optional("originalLength", &R::original_length));

// The domain names its codec because it is an enum, read through the names in EnumTraits. The
// codec's argument needs the protocol:: prefix, since the macro qualifies only the record type and
// these tables live in brackwen::json. Without "allowEmptyMessage" the flag keeps the struct's
// false.
BRACKWEN_RECORD(AiSlashCommandSelection, "struct AiSlashCommandSelection",                    //
                required("id", &R::id),                                                       //
                required<DomainCodec<protocol::AiSlashCommandDomain>>("domain", &R::domain),  //
                required("name", &R::name),                                                   //
                required("label", &R::label),                                                 //
                required("description", &R::description),                                     //
                required("prompt", &R::prompt),                                               //
                defaulted("allowEmptyMessage", &R::allow_empty_message));

// "createdAt" names the U64 codec explicitly, whereas the counts of the recovery context leave the
// choice to the member's type. Keep the explicit codec when editing the row; the member alone
// would select the default one.
BRACKWEN_RECORD(AiRuntimeRecoveryEvent, "struct AiRuntimeRecoveryEvent",    //
                required("id", &R::id),                                     //
                required("type", &R::type),                                 //
                required<UnsignedCodec<U64>>("createdAt", &R::created_at),  //
                optional("toolName", &R::tool_name),                        //
                optional("toolCallId", &R::tool_call_id),                   //
                optional("actionKey", &R::action_key),                      //
                optional("ok", &R::ok),                                     //
                optional("text", &R::text));

// The three counts must be given while the lists may be left out: an object with "eventCount" 40
// and no "recentEvents" reads as 40 events and an empty list. No row compares the count with the
// list's length.
BRACKWEN_RECORD(AiRuntimeRecoveryContext, "struct AiRuntimeRecoveryContext",   //
                required("previousMessageId", &R::previous_message_id),        //
                optional("previousTurnId", &R::previous_turn_id),              //
                optional("phase", &R::phase),                                  //
                required("eventCount", &R::event_count),                       //
                required("completedToolResults", &R::completed_tool_results),  //
                required("failedToolResults", &R::failed_tool_results),        //
                defaulted("modifiedFiles", &R::modified_files),                //
                optional("lastSafeEvent", &R::last_safe_event),                //
                defaulted("recentEvents", &R::recent_events));

// No row is required, so {} is a valid payload with empty lists and no file, selection or
// recovery. "context" itself is still required in the chat request, so a client with nothing to
// attach has to send an empty object.
BRACKWEN_RECORD(AiContextPayload, "struct AiContextPayload",                                                //
                optional("workspacePath", &R::workspace_path),                                              //
                optional("currentFile", &R::current_file),                                                  //
                optional("selection", &R::selection),                                                       //
                defaulted("openTabs", &R::open_tabs),                                                       //
                defaulted("searchResults", &R::search_results),                                             //
                defaulted("references", &R::references),                                                    //
                defaulted("slashCommands", &R::slash_commands),                                             //
                defaulted("externalFileApprovals", &R::external_file_approvals),                            //
                defaulted("pendingApprovedWorkspaceToolCalls", &R::pending_approved_workspace_tool_calls),  //
                optional("runtimeRecovery", &R::runtime_recovery));

// ---- provider configuration ------------------------------------------------

BRACKWEN_RECORD(AiConfiguredModelConfig, "struct AiConfiguredModelConfig",  //
                optional("id", &R::id),                                     //
                optional("thinking", &R::thinking),                         //
                optional("maxOutputTokens", &R::max_output_tokens));

// An entry without an "id" still reads, and find_selected_provider_config can return it as the
// first entry when no id matches. A missing "webSearch" stays distinct from false.
BRACKWEN_RECORD(AiConfiguredProviderConfig, "struct AiConfiguredProviderConfig",  //
                optional("id", &R::id),                                           //
                optional("type", &R::type),                                       //
                optional("webSearch", &R::web_search),                            //
                defaulted("models", &R::models));

// All eight keys may be missing, so {} reads as a broker configuration with nothing set. That
// differs from leaving out "webSearchBroker", which leaves the whole record absent in
// AiProviderConfig.
BRACKWEN_RECORD(AiWebSearchBrokerConfig, "struct AiWebSearchBrokerConfig",  //
                optional("enabled", &R::enabled),                           //
                optional("baseUrl", &R::base_url),                          //
                optional("token", &R::token),                               //
                optional("fallbackMode", &R::fallback_mode),                //
                optional("disabledReason", &R::disabled_reason),            //
                optional("accountUsername", &R::account_username),          //
                optional("accountDeviceId", &R::account_device_id),         //
                optional("accountDeviceTrustToken", &R::account_device_trust_token));

// The table refers to itself through "subagentConfig"; the member is a Box because a struct cannot
// contain itself by value, and leaving the key out ends the nesting. "mode" is required at each
// level, so a subagent configuration holding only a "model" fails even when the outer one has a
// mode.
BRACKWEN_RECORD(AiProviderConfig, "struct AiProviderConfig",               //
                required("mode", &R::mode),                                //
                optional("baseUrl", &R::base_url),                         //
                optional("apiKey", &R::api_key),                           //
                optional("model", &R::model),                              //
                optional("reasoningEffort", &R::reasoning_effort),         //
                optional("fileAccessMode", &R::file_access_mode),          //
                optional("selectedProviderId", &R::selected_provider_id),  //
                optional("selectedModelId", &R::selected_model_id),        //
                optional("webSearchBroker", &R::web_search_broker),        //
                optional("subagentConfig", &R::subagent_config),           //
                defaulted("providers", &R::providers));

// ---- history ---------------------------------------------------------------

BRACKWEN_RECORD(WorkspaceToolRequestEntry, "struct variant AiRuntimeHistoryEntry::WorkspaceToolRequest",  //
                required("tool_call_id", &R::tool_call_id),                                               //
                optional("tool_name", &R::tool_name),                                                     //
                optional("request_source", &R::request_source),                                           //
                optional("reasoning_content", &R::reasoning_content),                                     //
                required("arguments", &R::arguments));

// The history entries use snake_case keys, such as "tool_call_id", whereas the recovery event
// above spells the same idea "toolCallId". The spelling is part of the format, so making them
// uniform would stop existing input from being read.
BRACKWEN_RECORD(WorkspaceToolResultEntry, "struct variant AiRuntimeHistoryEntry::WorkspaceToolResult",  //
                required("tool_call_id", &R::tool_call_id),                                             //
                optional("request_source", &R::request_source),                                         //
                required("output", &R::output));

// provider_thinking_blocks has no row, so it is empty after a read. An entry that held such blocks
// therefore does not compare equal to itself after being written and read back. Unlike the
// workspace request, this one has no "tool_name".
BRACKWEN_RECORD(SubagentRequestEntry, "struct variant AiRuntimeHistoryEntry::SubagentRequest",  //
                required("tool_call_id", &R::tool_call_id),                                     //
                optional("request_source", &R::request_source),                                 //
                optional("reasoning_content", &R::reasoning_content),                           //
                required("arguments", &R::arguments));

// The rows equal those of WorkspaceToolResultEntry, so the fields cannot tell the two apart; only
// `kind` decides which alternative is built.
BRACKWEN_RECORD(SubagentResultEntry, "struct variant AiRuntimeHistoryEntry::SubagentResult",  //
                required("tool_call_id", &R::tool_call_id),                                   //
                optional("request_source", &R::request_source),                               //
                required("output", &R::output));

// "runtime" is a defaulted row around a nullable codec, so a missing key and a null both mean a
// message without a runtime entry. Being defaulted also gives its position a default in the array
// form, which an optional row such as "mode" of the chat request does not have.
BRACKWEN_RECORD(AiConversationHistoryMessage, "struct AiConversationHistoryMessage",  //
                required("role", &R::role),                                           //
                required("content", &R::content),                                     //
                defaulted("images", &R::images),                                      //
                defaulted<NullableCodec<protocol::RuntimeHistoryEntryCodec>>("runtime", &R::runtime));

// ---- exchange records ------------------------------------------------------

BRACKWEN_RECORD(WorkspaceToolCall, "struct WorkspaceToolCall",  //
                optional("id", &R::id),                         //
                required("name", &R::name),                     //
                defaulted("arguments", &R::arguments));

// Only "prompt" is required, yet it comes last, so in positional form it is at index 3, behind the
// three optional values.
BRACKWEN_RECORD(NativeSubagentTaskRequest, "struct NativeSubagentTaskRequest",  //
                optional("id", &R::id),                                         //
                optional("name", &R::name),                                     //
                optional("role", &R::role),                                     //
                required("prompt", &R::prompt));

// {"tasks": []} reads as an envelope without tasks, while {} fails. Code that needs at least one
// task has to check for it after reading.
BRACKWEN_RECORD(NativeSubagentTaskEnvelope, "struct NativeSubagentTaskEnvelope",  //
                required("tasks", &R::tasks));

// A state without "appliedDefaults" reads as one with an empty map, so a caller cannot tell a
// missing key from a record of no applied defaults.
BRACKWEN_RECORD(AgentPromptDefaultsState, "struct AgentPromptDefaultsState",  //
                required("schemaVersion", &R::schema_version),                //
                required("packageVersion", &R::package_version),              //
                defaulted("appliedDefaults", &R::applied_defaults));

// The rows follow the key order that write_external_file_access_request promises, so keep the two
// alike. "paths" is an optional list: a missing key and an empty array are different values.
BRACKWEN_RECORD(AiExternalFileAccessRequest, "struct AiExternalFileAccessRequest",  //
                required("path", &R::path),                                         //
                required("operation", &R::operation),                               //
                required("reason", &R::reason),                                     //
                optional("scope", &R::scope),                                       //
                optional("approvalKey", &R::approval_key),                          //
                optional("paths", &R::paths));

// Empty text has to be sent as "": a request without "replacementText" fails and is not taken as a
// deletion. The table does not check that "rangeStart" is at most "rangeEnd".
BRACKWEN_RECORD(ApplyAiPatchRequest, "struct ApplyAiPatchRequest",  //
                required("proposalId", &R::proposal_id),            //
                required("sessionId", &R::session_id),              //
                required("messageId", &R::message_id),              //
                required("path", &R::path),                         //
                required("rangeStart", &R::range_start),            //
                required("rangeEnd", &R::range_end),                //
                required("expectedText", &R::expected_text),        //
                required("replacementText", &R::replacement_text));

// "expectedSha256" needs three outcomes, hence the nullable codec inside a defaulted row. Without
// the key the outer optional stays empty and no check is made; with null the outer one is set and
// the inner one empty, so the file must not exist; with a string both are set and the digest must
// match. A plain optional row would merge the first two cases and lose the check for a file that
// must not exist.
BRACKWEN_RECORD(AiRestoreModifiedFileChange, "struct AiRestoreModifiedFileChange",  //
                required("path", &R::path),                                         //
                optional("restoreContents", &R::restore_contents),                  //
                optional("restoreEncoding", &R::restore_encoding),                  //
                defaulted<NullableCodec<StringCodec>>("expectedSha256", &R::expected_sha256));

BRACKWEN_RECORD(AiRestoreModifiedFilesRequest, "struct AiRestoreModifiedFilesRequest",  //
                required("files", &R::files));

// Read from the broker's answer text too, by the strict reader: keys it does
// not declare are dropped, and the positional form holds all five values.
template <>
struct RecordTraits<protocol::WebSearchBrokerResult> {
    using R = protocol::WebSearchBrokerResult;
    static constexpr std::string_view expecting = "struct WebSearchBrokerResult";
    // The macro declares only the expected text and the fields, so this table is written out by
    // hand to add the two switches.
    static constexpr bool skip_unknown = true;
    // "publishedAt" and "source" hold indexes 3 and 4, so an array of just title, url and snippet
    // is refused, although an object with only those three keys reads.
    static constexpr bool positional_needs_optionals = true;
    static constexpr auto fields = std::make_tuple(
        required("title", &R::title), required("url", &R::url), required("snippet", &R::snippet),
        optional("publishedAt", &R::published_at), optional("source", &R::source));
};

// "offset" must be sent even for the first chunk, as 0, despite the member's initial value. A
// missing "length" or "encoding" stays empty here; the 1 MiB size and the detection that stand for
// them are left to the code that serves the request.
BRACKWEN_RECORD(LargeFileChunkRequest, "struct LargeFileChunkRequest",  //
                required("path", &R::path),                             //
                required<UnsignedCodec<U64>>("offset", &R::offset),     //
                optional("length", &R::length),                         //
                optional("encoding", &R::encoding));

// "capability" names its own codec so that a stored "jsonModeCertified" loads as unsupported
// instead of failing the whole entry. "providerId" and "modelId" are the only nullable rows in
// these tables, so keep that kind when copying rows from another record.
BRACKWEN_RECORD(ToolTransportCapabilityCacheEntry, "struct ToolTransportCapabilityCacheEntry",   //
                nullable("providerId", &R::provider_id),                                         //
                nullable("modelId", &R::model_id),                                               //
                required("apiKind", &R::api_kind),                                               //
                required("model", &R::model),                                                    //
                required<protocol::ToolTransportCapabilityCodec>("capability", &R::capability),  //
                required<UnsignedCodec<U64>>("probedAtMs", &R::probed_at_ms));

}  // namespace brackwen::json
