#pragma once

// Records the agent subsystems hand each other: tool calls, delegated subagent
// tasks, the prompt-defaults state, approval requests, patch and restore
// requests, web search broker results and large-file chunk requests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/pull_reader.h"
#include "base/result.h"
#include "protocol/json_value.h"

namespace brackwen::protocol {

struct WorkspaceToolCall {
    std::optional<std::string> id;
    std::string name;
    Json arguments;  // any value, null when absent; a string is not parsed
    bool operator==(const WorkspaceToolCall&) const = default;
};

Result<WorkspaceToolCall> read_workspace_tool_call(const Json& object);
Result<WorkspaceToolCall> read_workspace_tool_call_array(const Json& array);
Result<std::vector<WorkspaceToolCall>> read_workspace_tool_calls(const Json& array);
// Object or array; anything else fails with "struct WorkspaceToolCall". The
// value is only read, so a caller can drop a failing value and go on.
Result<WorkspaceToolCall> workspace_tool_call_from_value(const Json& value);

struct NativeSubagentTaskRequest {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> role;
    std::string prompt;
    bool operator==(const NativeSubagentTaskRequest&) const = default;
};

struct NativeSubagentTaskEnvelope {
    std::vector<NativeSubagentTaskRequest> tasks;
    bool operator==(const NativeSubagentTaskEnvelope&) const = default;
};

// Object or array; else "struct NativeSubagentTaskEnvelope".
Result<NativeSubagentTaskEnvelope> read_native_subagent_task_envelope(const Json& value);
Result<NativeSubagentTaskRequest> read_native_subagent_task_request(const Json& value);

struct AgentPromptDefaultsState {
    std::uint32_t schema_version = 0;  // "schemaVersion", u32
    std::string package_version;
    std::map<std::string, std::string> applied_defaults;  // file name -> digest
    bool operator==(const AgentPromptDefaultsState&) const = default;
};

Result<AgentPromptDefaultsState> read_prompt_defaults_state(const Json& value);

struct AiExternalFileAccessRequest {
    std::string path;
    std::string operation;
    std::string reason;
    std::optional<std::string> scope;
    std::optional<std::string> approval_key;
    std::optional<std::vector<std::string>> paths;
    bool operator==(const AiExternalFileAccessRequest&) const = default;
};

Result<AiExternalFileAccessRequest> read_external_file_access_request(const Json& value);
// From JSON text: white space may surround the record, anything else after it
// fails. Keys are read in text order; a key given twice fails.
Result<AiExternalFileAccessRequest> read_external_file_access_request_text(std::string_view text);
// Compact text: `path`, `operation`, `reason`, then `scope`, `approvalKey` and
// `paths` only when present.
std::string write_external_file_access_request(const AiExternalFileAccessRequest& request);

struct ApplyAiPatchRequest {
    std::string proposal_id;
    std::string session_id;
    std::string message_id;
    std::string path;
    std::uint64_t range_start = 0;
    std::uint64_t range_end = 0;
    std::string expected_text;
    std::string replacement_text;
    bool operator==(const ApplyAiPatchRequest&) const = default;
};

Result<ApplyAiPatchRequest> read_apply_patch_request(const Json& object);
Result<ApplyAiPatchRequest> read_apply_patch_request_array(const Json& array);
Result<ApplyAiPatchRequest> read_apply_patch_request_value(const Json& value);

struct AiRestoreModifiedFileChange {
    std::string path;
    std::optional<std::string> restore_contents;  // none: the file did not exist
    std::optional<std::string> restore_encoding;  // none: "utf-8"
    // The SHA-256 the file's bytes must have before anything is restored:
    // none: no check; a present null: the file must not exist.
    std::optional<std::optional<std::string>> expected_sha256 = std::nullopt;
    bool operator==(const AiRestoreModifiedFileChange&) const = default;
};

struct AiRestoreModifiedFilesRequest {
    std::vector<AiRestoreModifiedFileChange> files;
    bool operator==(const AiRestoreModifiedFilesRequest&) const = default;
};

Result<AiRestoreModifiedFilesRequest> read_restore_request(const Json& object);
Result<AiRestoreModifiedFilesRequest> read_restore_request_array(const Json& array);
Result<AiRestoreModifiedFilesRequest> read_restore_request_value(const Json& value);
Result<AiRestoreModifiedFileChange> read_restore_file_change(const Json& object);
Result<AiRestoreModifiedFileChange> read_restore_file_change_array(const Json& array);
Result<std::vector<AiRestoreModifiedFileChange>> read_restore_file_changes(const Json& array);

struct WebSearchBrokerResult {
    std::string title;
    std::string url;
    std::string snippet;
    std::optional<std::string> published_at;
    std::optional<std::string> source;
    bool operator==(const WebSearchBrokerResult&) const = default;
};

Result<WebSearchBrokerResult> read_web_search_broker_result(const Json& value);
// The elements of the broker response's `results`, read from its text with the
// reader positioned just after the "["; the first bad element fails the list.
Result<std::vector<WebSearchBrokerResult>> read_web_search_broker_results(json::JsonPullReader& reader);

struct LargeFileChunkRequest {
    std::string path;
    std::uint64_t offset = 0;             // u64
    std::optional<std::uint64_t> length;  // none: 1 MiB
    std::optional<std::string> encoding;  // none: detect
    bool operator==(const LargeFileChunkRequest&) const = default;
};

Result<LargeFileChunkRequest> read_large_file_chunk_request(const Json& object);
Result<LargeFileChunkRequest> read_large_file_chunk_request_array(const Json& array);
Result<LargeFileChunkRequest> read_large_file_chunk_request_value(const Json& value);

}  // namespace brackwen::protocol
