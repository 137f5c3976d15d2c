#pragma once

// The earlier conversation of a session and the runtime's record of tool and
// subagent exchanges.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "protocol/context_payload.h"
#include "protocol/json_value.h"

namespace brackwen::protocol {

struct WorkspaceToolRequestEntry {
    std::string tool_call_id;
    std::optional<std::string> tool_name;
    std::optional<std::string> request_source;
    std::optional<std::string> reasoning_content;
    Json arguments;
    // The thinking and redacted-thinking blocks of the messages-dialect
    // response that made this call, kept whole and in order so that the next
    // request can pass them back before the call. Held in memory only: the
    // record's readers and writers never see it.
    std::vector<Json> provider_thinking_blocks;
    bool operator==(const WorkspaceToolRequestEntry&) const = default;
};

struct WorkspaceToolResultEntry {
    std::string tool_call_id;
    std::optional<std::string> request_source;
    Json output;
    bool operator==(const WorkspaceToolResultEntry&) const = default;
};

struct SubagentRequestEntry {
    std::string tool_call_id;
    std::optional<std::string> request_source;
    std::optional<std::string> reasoning_content;
    Json arguments;
    // As for a workspace tool request: in memory only.
    std::vector<Json> provider_thinking_blocks;
    bool operator==(const SubagentRequestEntry&) const = default;
};

struct SubagentResultEntry {
    std::string tool_call_id;
    std::optional<std::string> request_source;
    Json output;
    bool operator==(const SubagentResultEntry&) const = default;
};

// Tagged by `kind`: "workspaceToolRequest", "workspaceToolResult",
// "subagentRequest", "subagentResult" (the alternatives in that order).
using AiRuntimeHistoryEntry = std::variant<WorkspaceToolRequestEntry, WorkspaceToolResultEntry,
                                           SubagentRequestEntry, SubagentResultEntry>;

enum class AiRuntimeHistoryKind {
    WorkspaceToolRequest,
    WorkspaceToolResult,
    SubagentRequest,
    SubagentResult
};

const char* runtime_history_kind_name(AiRuntimeHistoryKind kind);
Result<AiRuntimeHistoryKind> read_runtime_history_kind(std::string_view tag);

struct AiConversationHistoryMessage {
    std::string role;
    std::string content;
    std::vector<AiImageAttachment> images;
    std::optional<AiRuntimeHistoryEntry> runtime;
    bool operator==(const AiConversationHistoryMessage&) const = default;
};

// An object with `kind` anywhere among its keys, or the flat array
// [kind, field values...]; anything else fails with
// "internally tagged enum AiRuntimeHistoryEntry".
Result<AiRuntimeHistoryEntry> deserialize_ai_runtime_history_entry(const Json& value);
Result<AiConversationHistoryMessage> read_history_message(const Json& object);
Result<AiConversationHistoryMessage> read_history_message_array(const Json& array);
Result<std::vector<AiConversationHistoryMessage>> read_history_messages(const Json& array);

// The entry as a dynamic value with its `kind` (for dumps and replay).
Json runtime_history_entry_to_json(const AiRuntimeHistoryEntry& entry);

}  // namespace brackwen::protocol
