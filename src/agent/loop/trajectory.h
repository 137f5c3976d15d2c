#pragma once

// The runtime trajectory: what the assistant asked the runtime to do in this
// run and what the runtime did in reply, rendered before every model turn as
// assistant request / user result message pairs that carry runtime history
// entries, so that the request builders can send them as the dialect's
// native tool calls and tool results.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/tools/tool_dispatcher.h"
#include "protocol/history.h"

namespace brackwen::loop {

using Json = nlohmann::json;

enum class RuntimeRequestSource : std::uint8_t {
    ProviderNativeToolCall = 0,
    PendingApprovalContinuation = 1,
    UnsupportedTextToolProtocol = 2,
    UnsupportedTextSubagentProtocol = 3,
};

// "provider_native_tool_call", "pending_approval_continuation",
// "unsupported_text_tool_protocol", "unsupported_text_subagent_protocol".
const char* runtime_request_source_name(RuntimeRequestSource source);

struct WorkspaceToolBatchEntry {
    std::vector<Json> results;  // model JSON of each result, in call order
    std::optional<std::string> action_key;
    // The action key of each call of the request, in order (empty for an
    // entry that records no calls).
    std::vector<std::optional<std::string>> call_action_keys;
    std::optional<std::string> reasoning_content;
    Json request;
    std::optional<RuntimeRequestSource> request_source;
    // Provider-specific reasoning blocks of the reply that asked for the
    // calls (kept in memory only; replayed before the calls).
    std::vector<Json> reasoning_blocks;
};

struct SubagentBatchEntry {
    std::vector<Json> results;
    std::optional<std::string> action_key;
    // The action key of each call of the request, in order (empty for an
    // entry that records no calls).
    std::vector<std::optional<std::string>> call_action_keys;
    std::optional<std::string> reasoning_content;
    Json request;
    // As for a workspace tool batch: the reasoning blocks of the reply that
    // delegated, replayed before the delegation call (in memory only).
    std::vector<Json> reasoning_blocks;
};

using RuntimeTrajectoryEntry = std::variant<WorkspaceToolBatchEntry, SubagentBatchEntry>;

// Complete when the entry holds at least one result.
bool trajectory_entry_complete(const RuntimeTrajectoryEntry& entry);
// True when some entry holds results.
bool trajectory_has_results(const std::vector<RuntimeTrajectoryEntry>& trajectory);

inline constexpr std::string_view kTrajectoryInvariantError =
    "Agent runtime trajectory invariant violated: previous assistant action request has no runtime result";

inline constexpr std::string_view kTrajectorySchema = "brackwen_runtime_trajectory_v1";
inline constexpr std::string_view kToolInvariant =
    "assistant_action_request -> runtime_execution -> tool_result_context -> next_model_turn";
inline constexpr std::string_view kSubagentInvariant =
    "assistant_action_request -> runtime_execution -> subagent_result_context -> next_model_turn";
inline constexpr std::string_view kToolResultInstruction =
    "This is the authoritative runtime-owned Brackwen workspace tool result for the preceding assistant tool request. Use it as completed execution result. Do not repeat completed tool actions unless verification is necessary.";
inline constexpr std::string_view kToolResultsInstruction =
    "These are authoritative runtime-owned Brackwen workspace tool results for the preceding assistant action request. Use them as completed execution results. Do not repeat completed tool actions unless verification is necessary.";
inline constexpr std::string_view kSubagentResultsInstruction =
    "These are authoritative runtime-owned Brackwen subagent results for the preceding assistant delegation request. Use them as completed delegated work. Do not repeat completed subagent tasks unless a new independent slice is necessary.";

// The hash part of a call's id: FNV-1a 64 of the call serialised alone
// (falling back to "name:" and the compact arguments).
std::string runtime_tool_call_hash(const protocol::WorkspaceToolCall& call);
// The same with the call's action key already at hand.
std::string runtime_tool_call_hash(const protocol::WorkspaceToolCall& call,
                                   const std::optional<std::string>& action_key);
// "brackwen_ws_<16 hex>_<ordinal>": the ordinal (from 1) of the call among
// the workspace calls of the run's trajectory, so that a call repeated within
// one run never sends one id twice.
std::string runtime_tool_call_id(const protocol::WorkspaceToolCall& call, std::uint64_t ordinal);
// "brackwen_sub_<16 hex>_<ordinal>", the hash of the action key or of
// "runtime-subagent-request"; the ordinal counts subagent batches from 1.
std::string runtime_subagent_call_id(const std::optional<std::string>& action_key, std::uint64_t ordinal);

// {arguments, id (null when none), name}.
Json workspace_tool_call_value(const protocol::WorkspaceToolCall& call);
// The elements that read as calls, in order; the others are dropped.
std::vector<protocol::WorkspaceToolCall> collect_workspace_tool_calls(const Json& elements);
// The calls a recorded request shows: its `calls` array, else its
// `toolCalls` array, else its one `toolName` call; none otherwise.
std::vector<protocol::WorkspaceToolCall> recorded_request_calls(const Json& request);

// The seven-key record of one result or of a whole batch.
Json workspace_tool_record(const WorkspaceToolBatchEntry& batch, std::vector<Json> results, bool single);
Json subagent_record(const SubagentBatchEntry& batch);

// "[Brackwen runtime tool results]\n" and the record's pretty JSON.
std::string format_runtime_tool_results_text(const Json& record);

// Role "assistant": "[Brackwen runtime <label>]\n" and the value's pretty JSON.
protocol::AiConversationHistoryMessage build_runtime_action_request_message(
    std::string_view label, const Json& value, std::optional<protocol::AiRuntimeHistoryEntry> runtime);

// The messages of one workspace tool batch; `ordinal` is the run ordinal of
// its first call and is advanced past its calls.
std::vector<protocol::AiConversationHistoryMessage> build_runtime_tool_results_message(
    const WorkspaceToolBatchEntry& batch, std::uint64_t& ordinal);

// The recovery text (when not blank) and every trajectory entry, oldest first.
std::vector<protocol::AiConversationHistoryMessage> append_runtime_result_messages(
    std::string_view recovery_text, const std::vector<RuntimeTrajectoryEntry>& trajectory);

// Where a run's runtime messages sit in the history it sends, and how far
// they are rendered: an entry never changes once it holds results, so each
// complete entry is rendered once per run and stays in that history, and
// only the entries still waiting for results are rendered again.
struct TrajectoryRenderCache {
    bool valid = false;
    std::size_t base = 0;               // history messages before the runtime ones
    std::size_t complete_entries = 0;   // trajectory entries rendered for good
    std::size_t complete_messages = 0;  // their messages, the recovery message included
    std::uint64_t tool_ordinal = 0;      // workspace calls of the complete entries
    std::uint64_t subagent_ordinal = 0;  // subagent batches of the complete entries
};

// Makes `history[base..]` the runtime messages of the trajectory, as the
// function above returns them, rendering only what `cache` does not hold.
// The caller keeps `history[..base]` and `history[base..]` untouched
// between calls; a different base renders everything again.
void render_runtime_result_messages(std::string_view recovery_text,
                                    const std::vector<RuntimeTrajectoryEntry>& trajectory,
                                    std::vector<protocol::AiConversationHistoryMessage>& history,
                                    std::size_t base, TrajectoryRenderCache& cache);

}  // namespace brackwen::loop
