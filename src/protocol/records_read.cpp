// Every reader of the data model, instantiated from the field tables. The
// template-heavy record kit is included here (and in the text readers) only.

#include "base/json/record_pull.h"
#include "protocol/record_tables.h"

namespace brackwen::protocol {

using json::fail;
using json::read_record;
using json::read_record_from_array;
using json::read_record_from_object;
using json::read_record_list;

namespace {

// Turns an enumerator into its wire name by using its numeric value as an index into the names
// table of its EnumTraits. The table must therefore list names in enumerator order, with values
// running from 0 without gaps, and callers must pass a declared enumerator because the index is
// not checked.
template <class E>
constexpr const char* enum_name(E value) {
    // Only the start pointer survives and the length is dropped, so each name in the table has to
    // be null-terminated, as string literals are.
    return json::EnumTraits<E>::names[static_cast<std::size_t>(value)].data();
}

// Replaces whatever entry held with a fresh Variant and fills that in place. After a failed read,
// out already holds the new alternative, possibly half filled, so its contents count only when the
// returned status is good.
template <class Variant>
Status read_variant_object(const Json::object_t& members, AiRuntimeHistoryEntry& out) {
    return json::read_record_object(members, out.emplace<Variant>());
}

// Array counterpart of read_variant_object. The items arrive without the leading tag, so the
// original length travels separately: an array of 4 elements comes in as 3 items with a
// full_length of 4.
template <class Variant>
Status read_variant_elements(std::span<const Json> items, std::size_t full_length,
                             AiRuntimeHistoryEntry& out) {
    return json::read_record_elements(items, out.emplace<Variant>(), full_length);
}

}  // namespace

// ---- enumerations ----------------------------------------------------------

const char* slash_command_domain_name(AiSlashCommandDomain domain) {
    return enum_name(domain);
}
const char* runtime_history_kind_name(AiRuntimeHistoryKind kind) {
    return enum_name(kind);
}

// Maps a tag to its kind through the enum's codec. RuntimeHistoryEntryCodec::read uses it for both
// the object and the array form, so the two accept the same tags.
Result<AiRuntimeHistoryKind> read_runtime_history_kind(std::string_view tag) {
    AiRuntimeHistoryKind kind{};
    auto status = json::EnumCodec<AiRuntimeHistoryKind>::read_name(tag, kind);
    if (!status) return std::move(status).error();
    return kind;
}

// Goes through DomainCodec and takes a whole JSON value, unlike the kind reader above, which takes
// a bare name and leaves the type check to its caller.
Result<AiSlashCommandDomain> read_slash_command_domain(const Json& value) {
    AiSlashCommandDomain domain{};
    auto status = json::DomainCodec<AiSlashCommandDomain>::read(value, domain);
    if (!status) return std::move(status).error();
    return domain;
}

// The enum has no separate state for "jsonModeCertified", so that name is never written. A value
// read from it comes back out as "unsupported".
const char* tool_transport_capability_name(ToolTransportCapability capability) {
    return capability == ToolTransportCapability::NativeCertified ? "nativeCertified" : "unsupported";
}

// Accepts a bare string such as "nativeCertified", or an object with that name as its single key
// and null as its value, such as {"nativeCertified": null}. Other JSON types are rejected before
// any name is compared.
Status ToolTransportCapabilityCodec::read(const Json& v, ToolTransportCapability& out) {
    // The comparisons below address these names by index, so reordering the list changes what each
    // name means. The same list is handed to the unknown-variant error.
    static constexpr std::array<std::string_view, 3> kNames = {"nativeCertified", "jsonModeCertified",
                                                               "unsupported"};
    // Both pointers refer into v and copy nothing. unit stays null for the string form, which is
    // how the last check knows that there is no payload to test.
    const std::string* name = nullptr;
    const Json* unit = nullptr;
    if (v.is_string()) {
        name = &v.get_ref<const std::string&>();
    } else if (v.is_object()) {
        const auto& members = v.get_ref<const Json::object_t&>();
        // The size check has to come before begin() is dereferenced, since an empty object has no
        // first member. It also rejects two or more keys, where the choice of name would be
        // ambiguous.
        if (members.size() != 1) return fail(json::invalid_value_text("map", "map with a single key"));
        name = &members.begin()->first;
        unit = &members.begin()->second;
    } else {
        return fail(json::invalid_type(v, expecting));
    }
    if (*name == kNames[0]) {
        out = ToolTransportCapability::NativeCertified;
    } else if (*name == kNames[1] || *name == kNames[2]) {
        // Two names collapse into one value here, so reading is lossy: only "nativeCertified"
        // yields NativeCertified.
        out = ToolTransportCapability::Unsupported;
    } else {
        return fail(json::unknown_variant(*name, kNames));
    }
    // The payload is checked after the name, so an unknown name is reported first. By this point
    // out has been assigned: {"nativeCertified": 1} fails here although out already says
    // NativeCertified, so callers must look at the status first.
    if (unit && !unit->is_null()) return fail(json::invalid_type(*unit, "unit"));
    return {};
}

Result<ToolTransportCapability> read_tool_transport_capability(const Json& value) {
    ToolTransportCapability capability{};
    auto status = ToolTransportCapabilityCodec::read(value, capability);
    if (!status) return std::move(status).error();
    return capability;
}

// ---- runtime history -------------------------------------------------------

Status RuntimeHistoryEntryCodec::read(const Json& v, AiRuntimeHistoryEntry& out) {
    // Has to stay a named local so that it lives through the nested reads below; a temporary would
    // be gone before they start.
    json::DepthGuard guard;
    if (guard.exceeded()) return fail(std::string(json::kRecursionLimit));
    // Shared by both forms. The string check must precede get_ref, which requires the stored type
    // to match the one asked for.
    auto read_tag = [](const Json& tag) -> Result<AiRuntimeHistoryKind> {
        if (!tag.is_string()) return Error{json::invalid_type(tag, "variant identifier")};
        return read_runtime_history_kind(tag.get_ref<const std::string&>());
    };
    if (v.is_object()) {
        const auto& members = v.get_ref<const Json::object_t&>();
        // The tag is looked up by key, so its position in the object does not matter. The full
        // member map, "kind" included, is then passed on to the record reader.
        const auto tag = members.find("kind");
        if (tag == members.end()) return fail(json::missing_field("kind"));
        auto kind = read_tag(tag->second);
        if (!kind) return std::move(kind).error();
        // Each known kind returns from its case. There is no default, so a value outside the four
        // would drop through to the type error at the end of the function.
        switch (*kind) {
            case AiRuntimeHistoryKind::WorkspaceToolRequest:
                return read_variant_object<WorkspaceToolRequestEntry>(members, out);
            case AiRuntimeHistoryKind::WorkspaceToolResult:
                return read_variant_object<WorkspaceToolResultEntry>(members, out);
            case AiRuntimeHistoryKind::SubagentRequest:
                return read_variant_object<SubagentRequestEntry>(members, out);
            case AiRuntimeHistoryKind::SubagentResult:
                return read_variant_object<SubagentResultEntry>(members, out);
        }
    }
    if (v.is_array()) {
        const auto& items = v.get_ref<const Json::array_t&>();
        // Guards both front() and the subtraction below: with no elements, size() - 1 would wrap
        // around to a huge length.
        if (items.empty()) return fail(json::missing_field("kind"));
        auto kind = read_tag(items.front());
        if (!kind) return std::move(kind).error();
        // A view of the elements after the tag, without copying them. An array holding only the
        // tag gives an empty span with a full length of 1, and the record reader decides whether
        // missing fields are acceptable. The cases must match those of the object form above.
        const std::span<const Json> rest(items.data() + 1, items.size() - 1);
        switch (*kind) {
            case AiRuntimeHistoryKind::WorkspaceToolRequest:
                return read_variant_elements<WorkspaceToolRequestEntry>(rest, items.size(), out);
            case AiRuntimeHistoryKind::WorkspaceToolResult:
                return read_variant_elements<WorkspaceToolResultEntry>(rest, items.size(), out);
            case AiRuntimeHistoryKind::SubagentRequest:
                return read_variant_elements<SubagentRequestEntry>(rest, items.size(), out);
            case AiRuntimeHistoryKind::SubagentResult:
                return read_variant_elements<SubagentResultEntry>(rest, items.size(), out);
        }
    }
    return fail(json::invalid_type(v, expecting));
}

// The entry starts as the variant's default alternative and is replaced once the tag is known. On
// failure the local is dropped, so callers never see a half-filled entry.
Result<AiRuntimeHistoryEntry> deserialize_ai_runtime_history_entry(const Json& value) {
    AiRuntimeHistoryEntry entry;
    auto status = RuntimeHistoryEntryCodec::read(value, entry);
    if (!status) return std::move(status).error();
    return entry;
}

Json runtime_history_entry_to_json(const AiRuntimeHistoryEntry& entry) {
    return std::visit(
        [&](const auto& variant) {
            Json out = json::record_to_json(variant);
            // The kind comes from the position of the active alternative, so the variant must list
            // its types in the same order as the AiRuntimeHistoryKind enumerators. Index 0 becomes
            // the enumerator with value 0 and then the first name in the table. Setting it after
            // record_to_json means this value wins over any "kind" the record might have written.
            out["kind"] = runtime_history_kind_name(static_cast<AiRuntimeHistoryKind>(entry.index()));
            return out;
        },
        entry);
}

Result<AiConversationHistoryMessage> read_history_message(const Json& object) {
    return read_record_from_object<AiConversationHistoryMessage>(object);
}
// Here the array is one message; in read_history_messages below it is a list with a message per
// element. The two are not interchangeable.
Result<AiConversationHistoryMessage> read_history_message_array(const Json& array) {
    return read_record_from_array<AiConversationHistoryMessage>(array);
}
Result<std::vector<AiConversationHistoryMessage>> read_history_messages(const Json& array) {
    return read_record_list<AiConversationHistoryMessage>(array);
}

// ---- chat request ----------------------------------------------------------

Result<AiChatRequest> read_chat_request(const Json& object) {
    return read_record_from_object<AiChatRequest>(object);
}
Result<AiChatRequest> read_chat_request_array(const Json& array) {
    return read_record_from_array<AiChatRequest>(array);
}
Result<AiChatRequest> read_chat_request_value(const Json& value) {
    return read_record<AiChatRequest>(value);
}

// ---- context payload -------------------------------------------------------

#define BRACKWEN_READERS(Type, object_fn, array_fn)   \
    Result<Type> object_fn(const Json& object) {      \
        return read_record_from_object<Type>(object); \
    }                                                 \
    Result<Type> array_fn(const Json& array) {        \
        return read_record_from_array<Type>(array);   \
    }

// Each line defines two functions, one for the object form and one for the array form of the same
// type. The types need a field table, and the names must match their declarations exactly, because
// a mismatch would define a new function and leave the declared one undefined at link time.
BRACKWEN_READERS(AiContextPayload, read_context_payload, read_context_payload_array)
BRACKWEN_READERS(AiFileContext, read_file_context, read_file_context_array)
BRACKWEN_READERS(AiOpenTabContext, read_open_tab_context, read_open_tab_context_array)
BRACKWEN_READERS(AiSelectionContext, read_selection_context, read_selection_context_array)
BRACKWEN_READERS(AiSearchResultContext, read_search_result_context, read_search_result_context_array)
BRACKWEN_READERS(AiContextReference, read_context_reference, read_context_reference_array)
BRACKWEN_READERS(AiSlashCommandSelection, read_slash_command_selection, read_slash_command_selection_array)
BRACKWEN_READERS(AiRuntimeRecoveryContext, read_runtime_recovery_context, read_runtime_recovery_context_array)
BRACKWEN_READERS(AiRuntimeRecoveryEvent, read_runtime_recovery_event, read_runtime_recovery_event_array)
BRACKWEN_READERS(AiImageAttachment, read_image_attachment, read_image_attachment_array)
BRACKWEN_READERS(AiProviderConfig, read_provider_config, read_provider_config_array)
BRACKWEN_READERS(AiConfiguredProviderConfig, read_configured_provider_config,
                 read_configured_provider_config_array)
BRACKWEN_READERS(AiConfiguredModelConfig, read_configured_model_config, read_configured_model_config_array)
BRACKWEN_READERS(AiWebSearchBrokerConfig, read_web_search_broker_config, read_web_search_broker_config_array)
BRACKWEN_READERS(WorkspaceToolCall, read_workspace_tool_call, read_workspace_tool_call_array)
BRACKWEN_READERS(ApplyAiPatchRequest, read_apply_patch_request, read_apply_patch_request_array)
BRACKWEN_READERS(AiRestoreModifiedFilesRequest, read_restore_request, read_restore_request_array)
BRACKWEN_READERS(AiRestoreModifiedFileChange, read_restore_file_change, read_restore_file_change_array)
BRACKWEN_READERS(LargeFileChunkRequest, read_large_file_chunk_request, read_large_file_chunk_request_array)

#undef BRACKWEN_READERS

Result<AiContextPayload> read_context_payload_content(const Json& value) {
    return read_record<AiContextPayload>(value);
}
Result<std::vector<AiOpenTabContext>> read_open_tabs(const Json& array) {
    return read_record_list<AiOpenTabContext>(array);
}
Result<std::vector<AiSearchResultContext>> read_search_results(const Json& array) {
    return read_record_list<AiSearchResultContext>(array);
}
Result<std::vector<AiContextReference>> read_context_references(const Json& array) {
    return read_record_list<AiContextReference>(array);
}
Result<std::vector<AiSlashCommandSelection>> read_slash_commands(const Json& array) {
    return read_record_list<AiSlashCommandSelection>(array);
}
Result<std::vector<AiRuntimeRecoveryEvent>> read_runtime_recovery_events(const Json& array) {
    return read_record_list<AiRuntimeRecoveryEvent>(array);
}
Result<std::vector<AiImageAttachment>> read_image_attachments(const Json& array) {
    return read_record_list<AiImageAttachment>(array);
}

// ---- provider configuration ------------------------------------------------

Result<AiProviderConfig> read_provider_config_value(const Json& value) {
    return read_record<AiProviderConfig>(value);
}
Result<std::vector<AiConfiguredProviderConfig>> read_configured_provider_list(const Json& array) {
    return read_record_list<AiConfiguredProviderConfig>(array);
}
Result<std::vector<AiConfiguredModelConfig>> read_configured_model_list(const Json& array) {
    return read_record_list<AiConfiguredModelConfig>(array);
}

// These camel-case names are separate from the provider type strings matched in
// select_provider_api_kind: "openaiResponses" here, "openai-responses" there. OpenAiChat shares
// the final return, which also serves a value outside the enum.
const char* provider_api_kind_name(ProviderApiKind kind) {
    switch (kind) {
        case ProviderApiKind::OpenAiResponses:
            return "openaiResponses";
        case ProviderApiKind::AnthropicMessages:
            return "anthropicMessages";
        case ProviderApiKind::OpenAiChat:
            break;
    }
    return "openaiChat";
}

// The result points into config.providers, so it is valid only while config lives and that vector
// is unchanged. Null means that there are no providers at all.
const AiConfiguredProviderConfig* find_selected_provider_config(const AiProviderConfig& config) {
    if (config.providers.empty()) return nullptr;
    if (config.selected_provider_id) {
        for (const auto& provider : config.providers) {
            // Providers without an id cannot match, and the first of several equal ids wins.
            if (provider.id && *provider.id == *config.selected_provider_id) return &provider;
        }
    }
    // Reached when nothing is selected or the selected id is not in the list. With providers "a"
    // and "c" and a selection of "b", the result is "a".
    return &config.providers.front();
}

// Looks only inside the provider chosen above. If the selected model id exists under another
// provider, it is not found and the chosen provider's first model is returned. A chosen provider
// without models gives null, even when other providers have some. The pointer has the same
// lifetime limits as the provider's.
const AiConfiguredModelConfig* find_selected_model_config(const AiProviderConfig& config) {
    const auto* provider = find_selected_provider_config(config);
    if (!provider || provider->models.empty()) return nullptr;
    if (config.selected_model_id) {
        for (const auto& model : provider->models) {
            if (model.id && *model.id == *config.selected_model_id) return &model;
        }
    }
    return &provider->models.front();
}

// Follows the same provider choice as the lookups above, including the fallback to the first one.
// A missing provider, a missing type and an unrecognised type all end in OpenAiChat.
ProviderApiKind select_provider_api_kind(const AiProviderConfig& config) {
    const auto* provider = find_selected_provider_config(config);
    if (!provider || !provider->type) return ProviderApiKind::OpenAiChat;
    const std::string& type = *provider->type;
    // The comparison is exact and case-sensitive, so "Anthropic" would be treated as OpenAiChat.
    if (type == "anthropic") return ProviderApiKind::AnthropicMessages;
    if (type == "openai-responses" || type == "openai-response") return ProviderApiKind::OpenAiResponses;
    return ProviderApiKind::OpenAiChat;
}

// ---- exchange records ------------------------------------------------------

Result<std::vector<WorkspaceToolCall>> read_workspace_tool_calls(const Json& array) {
    return read_record_list<WorkspaceToolCall>(array);
}
Result<WorkspaceToolCall> workspace_tool_call_from_value(const Json& value) {
    return read_record<WorkspaceToolCall>(value);
}
Result<NativeSubagentTaskEnvelope> read_native_subagent_task_envelope(const Json& value) {
    return read_record<NativeSubagentTaskEnvelope>(value);
}
Result<NativeSubagentTaskRequest> read_native_subagent_task_request(const Json& value) {
    return read_record<NativeSubagentTaskRequest>(value);
}
Result<AgentPromptDefaultsState> read_prompt_defaults_state(const Json& value) {
    return read_record<AgentPromptDefaultsState>(value);
}
Result<AiExternalFileAccessRequest> read_external_file_access_request(const Json& value) {
    return read_record<AiExternalFileAccessRequest>(value);
}
Result<ApplyAiPatchRequest> read_apply_patch_request_value(const Json& value) {
    return read_record<ApplyAiPatchRequest>(value);
}
Result<AiRestoreModifiedFilesRequest> read_restore_request_value(const Json& value) {
    return read_record<AiRestoreModifiedFilesRequest>(value);
}
Result<std::vector<AiRestoreModifiedFileChange>> read_restore_file_changes(const Json& array) {
    return read_record_list<AiRestoreModifiedFileChange>(array);
}
Result<WebSearchBrokerResult> read_web_search_broker_result(const Json& value) {
    return read_record<WebSearchBrokerResult>(value);
}
Result<LargeFileChunkRequest> read_large_file_chunk_request_value(const Json& value) {
    return read_record<LargeFileChunkRequest>(value);
}

// ---- readers from text -----------------------------------------------------

Result<AiExternalFileAccessRequest> read_external_file_access_request_text(std::string_view text) {
    // Reads the record from the text through a pull reader instead of taking a ready-made Json
    // value like the readers above.
    json::JsonPullReader reader(text);
    AiExternalFileAccessRequest request;
    BRACKWEN_TRY_STATUS(json::pull_record(reader, request));
    // Must follow the record read: it makes text left over after the record an error, where
    // pull_record alone would leave it unread.
    BRACKWEN_TRY_STATUS(reader.expect_end());
    return request;
}

// The reader belongs to the caller, so this takes just the list and makes no end-of-text check;
// the caller can go on reading or check the end itself. If an element fails, the results gathered
// so far are discarded and only the error is returned.
Result<std::vector<WebSearchBrokerResult>> read_web_search_broker_results(json::JsonPullReader& reader) {
    std::vector<WebSearchBrokerResult> results;
    BRACKWEN_TRY_STATUS(json::pull_record_list(reader, results));
    return results;
}

// Reads a single entry at the reader's current position, again leaving the end check to the
// caller.
Result<ToolTransportCapabilityCacheEntry> read_tool_transport_cache_entry(json::JsonPullReader& reader) {
    ToolTransportCapabilityCacheEntry entry;
    BRACKWEN_TRY_STATUS(json::pull_record(reader, entry));
    return entry;
}

Result<std::vector<ToolTransportCapabilityCacheEntry>> read_tool_transport_cache_entries(
    json::JsonPullReader& reader) {
    std::vector<ToolTransportCapabilityCacheEntry> entries;
    BRACKWEN_TRY_STATUS(json::pull_record_list(reader, entries));
    return entries;
}

}  // namespace brackwen::protocol
