#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/tool_executor.h"
#include "agent/tools/tool_results.h"
#include "protocol/exchange.h"
#include "protocol/stream_fields.h"

namespace brackwen::tools {

// The compact JSON array of {"arguments", "name"} per call (ids left out).
Result<std::string> serialize_workspace_tool_calls(const std::vector<protocol::WorkspaceToolCall>& calls);

// The action key of one call: the call alone in that list; nothing when it
// cannot be written.
std::optional<std::string> workspace_tool_action_key(const protocol::WorkspaceToolCall& call);
// The action key of each call, in order.
std::vector<std::optional<std::string>> workspace_tool_action_keys(
    const std::vector<protocol::WorkspaceToolCall>& calls);

// Where the dispatcher reports each call: its "tool_start" and "tool_result"
// stream events.
class WorkspaceToolEventSink {
  public:
    virtual ~WorkspaceToolEventSink() = default;
    virtual void emit(protocol::AiStreamEvent event) = 0;
};

using ToolExecutorFn =
    std::function<WorkspaceToolOutcome(const ToolRun&, std::string_view, const nlohmann::json&)>;

struct DispatchTurn {
    const WorkspaceToolContext& context;
    WorkspaceToolEventSink& sink;
    std::string session_id;
    std::string message_id;
    const CancellationToken* cancel = nullptr;
    edits::TurnFileChanges* changes = nullptr;
    // The executor; run_workspace_tool unless a caller substitutes one.
    ToolExecutorFn executor;
    // The policy's view of the user directory; resolved now when unset.
    std::optional<UserDirectoryFacts> user_directory;
};

// Runs the calls one after another, reports each through the sink and
// returns one record per call. Never fails as a whole. The calls' action keys
// are computed here unless the caller gives one per call.
std::vector<WorkspaceToolCallResult> execute_workspace_tool(
    const DispatchTurn& turn, const std::vector<protocol::WorkspaceToolCall>& calls,
    std::span<const std::optional<std::string>> action_keys = {});

// The short label of a call shown in its start event, if any.
std::optional<std::string> tool_action_label(std::string_view name, const nlohmann::json& arguments);

inline constexpr std::string_view kRepairReason =
    "read_file was missing a path and the user request exposed exactly one external .iss reference file";
inline constexpr std::string_view kRepairSuffix = " (runtime repaired missing arguments)";

}  // namespace brackwen::tools
