// Writers of the records that have their own key order: stream event fields,
// command replies, the capability cache entry and the approval request.

#include "protocol/chat_request.h"
#include "protocol/command_replies.h"
#include "protocol/plugin_items.h"
#include "protocol/stream_fields.h"
#include "protocol/tool_transport.h"

namespace brackwen::protocol {
namespace {

void maybe_null_text(JsonWriter& writer, std::string_view key, const MaybeNullText& value) {
    if (!value) return;
    writer.text_or_null(key, *value);
}

}  // namespace

const char* file_change_kind_name(FileChangeKind kind) {
    switch (kind) {
        case FileChangeKind::Added:
            return "added";
        case FileChangeKind::Deleted:
            return "deleted";
        case FileChangeKind::Renamed:
            return "renamed";
        case FileChangeKind::Modified:
            break;
    }
    return "modified";
}

// ---- approval request ------------------------------------------------------

void write_external_file_access_request(JsonWriter& writer, const AiExternalFileAccessRequest& request) {
    writer.begin_object();
    writer.field("path", request.path).field("operation", request.operation).field("reason", request.reason);
    if (request.scope) writer.field("scope", *request.scope);
    if (request.approval_key) writer.field("approvalKey", *request.approval_key);
    if (request.paths) serialize_paths_field(writer, *request.paths);
    writer.end_object();
}

std::string write_external_file_access_request(const AiExternalFileAccessRequest& request) {
    JsonWriter writer;
    write_external_file_access_request(writer, request);
    return std::move(writer).text();
}

void serialize_paths_field(JsonWriter& writer, const std::vector<std::string>& paths) {
    writer.key("paths").begin_array();
    for (const auto& path : paths)
        writer.string(path);
    writer.end_array();
}

// ---- stream event fields ---------------------------------------------------

void serialize_blocker_field(JsonWriter& writer, const Boxed<RunBlocker>& blocker) {
    writer.key("blocker");
    if (!blocker) {
        writer.null();
        return;
    }
    writer.begin_object().field("reason", blocker->reason);
    writer.text_or_null("nextAction", blocker->next_action);
    writer.end_object();
}

void serialize_input_token_stats_field(JsonWriter& writer, const Boxed<InputTokenStats>& stats) {
    writer.key("inputTokenStats");
    if (!stats) {
        writer.null();
        return;
    }
    writer.begin_object().field("usedTokens", stats->used_tokens).end_object();
}

void serialize_input_image_count_field(JsonWriter& writer, std::optional<std::uint64_t> count) {
    writer.key("inputImageCount");
    if (count) {
        writer.unsigned_integer(*count);
    } else {
        writer.null();
    }
}

void serialize_model_result_field(JsonWriter& writer, const Json& model_result) {
    writer.key("modelResult").value(model_result);
}

void write_tool_result(JsonWriter& writer, const AiStreamToolResult& result) {
    writer.begin_object().field("name", result.name).field("ok", result.ok);
    writer.key("createdFile");
    if (result.created_file) {
        writer.begin_object()
            .field("path", result.created_file->path)
            .field("name", result.created_file->name)
            .end_object();
    } else {
        writer.null();
    }
    writer.key("externalFileRequest");
    if (result.external_file_request) {
        write_external_file_access_request(writer, *result.external_file_request);
    } else {
        writer.null();
    }
    if (result.model_result) serialize_model_result_field(writer, *result.model_result);
    writer.end_object();
}

void serialize_tool_result_field(JsonWriter& writer, const Boxed<AiStreamToolResult>& result) {
    writer.key("toolResult");
    if (result) {
        write_tool_result(writer, *result);
    } else {
        writer.null();
    }
}

void serialize_subagent_field(JsonWriter& writer, const Boxed<AiStreamSubagent>& subagent) {
    writer.key("subagent");
    if (!subagent) {
        writer.null();
        return;
    }
    const auto& s = *subagent;
    writer.begin_object().field("id", s.id).field("name", s.name);
    writer.text_or_null("role", s.role);
    writer.field("prompt", s.prompt);
    writer.text_or_null("providerId", s.provider_id);
    writer.text_or_null("modelId", s.model_id);
    writer.text_or_null("model", s.model);
    writer.text_or_null("reasoningEffort", s.reasoning_effort);
    writer.field("status", s.status);
    writer.text_or_null("result", s.result);
    writer.text_or_null("error", s.error);
    writer.end_object();
}

void serialize_patch_field(JsonWriter& writer, const Boxed<AiPatchProposal>& patch) {
    writer.key("patch");
    if (!patch) {
        writer.null();
        return;
    }
    const auto& p = *patch;
    writer.begin_object()
        .field("id", p.id)
        .field("sessionId", p.session_id)
        .field("messageId", p.message_id)
        .field("path", p.path)
        .field("diff", p.diff)
        .field("rangeStart", p.range_start)
        .field("rangeEnd", p.range_end)
        .field("expectedText", p.expected_text)
        .field("replacementText", p.replacement_text)
        .end_object();
}

void write_file_change_status(JsonWriter& writer, std::string_view key, FileChangeKind kind) {
    writer.key(key).string(file_change_kind_name(kind));
}

void write_modified_file(JsonWriter& writer, const AiModifiedFile& file) {
    writer.begin_object().field("path", file.path).field("name", file.name);
    write_file_change_status(writer, "status", file.status);
    writer.text_or_null("oldPath", file.old_path);
    writer.field("unifiedDiff", file.unified_diff)
        .field("additions", file.additions)
        .field("deletions", file.deletions);
    // Flags that are true or null, never false: the interface reads a
    // missing mark and a false one alike.
    writer.key("truncated");
    file.truncated ? writer.boolean(true) : writer.null();
    writer.key("external");
    file.external ? writer.boolean(true) : writer.null();
    maybe_null_text(writer, "restoreContents", file.restore_contents);
    maybe_null_text(writer, "restoreEncoding", file.restore_encoding);
    writer.text_or_null("afterSha256", file.after_sha256);
    writer.end_object();
}

void serialize_modified_files_field(JsonWriter& writer, const Boxed<std::vector<AiModifiedFile>>& files) {
    writer.key("modifiedFiles");
    if (!files) {
        writer.null();
        return;
    }
    writer.begin_array();
    for (const auto& file : *files)
        write_modified_file(writer, file);
    writer.end_array();
}

std::string write_stream_event(const AiStreamEvent& e) {
    JsonWriter writer;
    writer.begin_object().field("type", e.type);
    writer.text_or_null("sessionId", e.session_id);
    writer.text_or_null("messageId", e.message_id);
    writer.text_or_null("turnId", e.turn_id);
    writer.text_or_null("model", e.model);
    writer.text_or_null("reasoningEffort", e.reasoning_effort);
    writer.text_or_null("phase", e.phase);
    writer.text_or_null("outcome", e.outcome);
    serialize_blocker_field(writer, e.blocker);
    writer.text_or_null("text", e.text);
    writer.text_or_null("contextSummary", e.context_summary);
    serialize_input_token_stats_field(writer, e.input_token_stats);
    serialize_input_image_count_field(writer, e.input_image_count);
    serialize_tool_result_field(writer, e.tool_result);
    writer.text_or_null("toolName", e.tool_name);
    writer.text_or_null("toolCallId", e.tool_call_id);
    writer.text_or_null("toolActionKey", e.tool_action_key);
    writer.text_or_null("toolPhase", e.tool_phase);
    writer.key("toolOk");
    if (e.tool_ok) {
        writer.boolean(*e.tool_ok);
    } else {
        writer.null();
    }
    serialize_subagent_field(writer, e.subagent);
    serialize_patch_field(writer, e.patch);
    serialize_modified_files_field(writer, e.modified_files);
    writer.text_or_null("error", e.error);
    writer.text_or_null("status", e.status);
    writer.end_object();
    return std::move(writer).text();
}

std::string write_stream_payload(std::string_view stream_id, std::string_view event_text) {
    JsonWriter writer;
    writer.begin_object().field("streamId", stream_id).key("event").raw(event_text).end_object();
    return std::move(writer).text();
}

// ---- command replies -------------------------------------------------------

std::string write_chat_response(const AiChatResponse& response) {
    JsonWriter writer;
    writer.begin_object().field("sessionId", response.session_id).key("events").begin_array();
    for (const auto& event : response.events)
        writer.raw(event);
    writer.end_array().end_object();
    return std::move(writer).text();
}

std::string write_connection_test_result(const ConnectionTestResult& result) {
    JsonWriter writer;
    writer.begin_object().field("ok", result.ok).field("message", result.message);
    writer.text_or_null("normalizedBaseUrl", result.normalized_base_url);
    writer.end_object();
    return std::move(writer).text();
}

void write_slash_command_selection(JsonWriter& writer, const AiSlashCommandSelection& command) {
    writer.begin_object()
        .field("id", command.id)
        .field("domain", slash_command_domain_name(command.domain))
        .field("name", command.name)
        .field("label", command.label)
        .field("description", command.description)
        .field("prompt", command.prompt)
        .field("allowEmptyMessage", command.allow_empty_message)
        .end_object();
}

std::string write_slash_command_list(const SlashCommandList& list) {
    JsonWriter writer;
    writer.begin_object().key("commands").begin_array();
    for (const auto& command : list.commands)
        write_slash_command_selection(writer, command);
    writer.end_array().end_object();
    return std::move(writer).text();
}

std::string write_provider_model_list(const ProviderModelList& list) {
    JsonWriter writer;
    writer.begin_object().field("normalizedBaseUrl", list.normalized_base_url).key("models").begin_array();
    for (const auto& model : list.models)
        writer.begin_object().field("id", model.id).end_object();
    writer.end_array().end_object();
    return std::move(writer).text();
}

// ---- capability cache entry ------------------------------------------------

void serialize_capability_field(JsonWriter& writer, ToolTransportCapability capability) {
    writer.key("capability").string(tool_transport_capability_name(capability));
}

void serialize_probed_at_ms_field(JsonWriter& writer, std::uint64_t probed_at_ms) {
    writer.key("probedAtMs").unsigned_integer(probed_at_ms);
}

void write_tool_transport_cache_entry(JsonWriter& writer, const ToolTransportCapabilityCacheEntry& entry) {
    writer.begin_object();
    writer.text_or_null("providerId", entry.provider_id);
    writer.text_or_null("modelId", entry.model_id);
    writer.field("apiKind", entry.api_kind).field("model", entry.model);
    serialize_capability_field(writer, entry.capability);
    serialize_probed_at_ms_field(writer, entry.probed_at_ms);
    writer.end_object();
}

// ---- plugin inventory ------------------------------------------------------

Json callable_agent_tool_items(std::string_view plugin_id, const std::vector<PluginAgentTool>& tools) {
    Json items = Json::array();
    for (const auto& tool : tools) {
        if (tool.plugin_id != plugin_id) continue;
        items.push_back(Json{{"id", tool.tool_id},
                             {"name", tool.tool_name},
                             {"title", tool.title},
                             {"description", tool.description},
                             {"task", tool.task_id}});
    }
    return items;
}

}  // namespace brackwen::protocol
