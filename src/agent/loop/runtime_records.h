#pragma once

// Small builders that turn runtime records into the JSON values the workspace
// tool loop puts into its messages, records and fingerprints, and the label
// cleaner of the loop guard. Every object is written with its keys in byte
// order (nlohmann's map-backed json); optional members are null when absent.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/context_payload.h"
#include "protocol/exchange.h"

namespace brackwen::loop {

using Json = nlohmann::json;

// The outcome of one delegated subagent task.
struct SubagentTaskResult {
    protocol::NativeSubagentTaskRequest task;
    std::string result;
    std::optional<std::string> error;
    bool ok = false;
};

// {actionKey, createdAt, id, ok, summary, toolCallId, toolName, type}.
Json recovery_event_value(const protocol::AiRuntimeRecoveryEvent& event);

// The event shaped like a tool result: {id, name, ok: true, result} or
// {error, externalFileRequest: null, id, name, ok: false}.
Json recovered_tool_result_value(const protocol::AiRuntimeRecoveryEvent& event);

// {id, name, prompt, role}.
Json subagent_task_request_value(const protocol::NativeSubagentTaskRequest& task);

// One {name, prompt, role} per task, in task order: what identifies a
// delegation to the loop guard (the ids the model picks do not).
Json subagent_task_value(const std::vector<protocol::NativeSubagentTaskRequest>& tasks);

// {id, name, ok: true, result, role} or {error, id, name, ok: false, role}.
Json subagent_result_value(const SubagentTaskResult& result);

// {error, name, ok, result, role}, always all five.
Json subagent_result_fingerprint_value(const SubagentTaskResult& result);

// ASCII letters, digits, '-', '.' and '_' only, at most 48 of them;
// "unknown" when nothing is left.
std::string sanitize_identifier(std::string_view text);

// The value as compact or pretty JSON text; text that is not valid UTF-8 is
// replaced, so writing never fails.
std::string compact_json(const Json& value);
std::string pretty_json(const Json& value);

}  // namespace brackwen::loop
