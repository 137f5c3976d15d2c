#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/tool_executor.h"
#include "agent/tools/tool_results.h"

namespace brackwen::tools {

// One tool call of a model turn.
struct WorkspaceToolCall {
    std::optional<std::string> id;
    std::string name;
    nlohmann::json arguments;
};

// The compact JSON array of {"arguments", "name"} per call (ids left out).
Result<std::string> serialize_workspace_tool_calls(const std::vector<WorkspaceToolCall>& calls);

// The summary of a tool result carried by a "tool_result" event.
struct ToolResultSummary {
    std::string name;
    bool ok = false;
    std::optional<CreatedFile> createdFile;
    std::optional<protocol::AiExternalFileAccessRequest> externalFileRequest;
    // Only for a successful call.
    std::optional<nlohmann::json> modelResult;
};

// The fields of a "tool_start" or "tool_result" stream event that the
// dispatcher fills; the turn loop turns them into its stream event.
struct WorkspaceToolEvent {
    std::string type;  // "tool_start" or "tool_result"
    std::string sessionId;
    std::string messageId;
    std::string phase;  // "running_tool" or "waiting_for_tool"
    std::string text;
    std::string toolName;
    std::string toolCallId;
    std::optional<std::string> toolActionKey;
    std::string toolPhase;  // "start" or "result"
    std::optional<bool> toolOk;
    std::optional<ToolResultSummary> toolResult;
};

// Where the dispatcher reports each call.
class WorkspaceToolEventSink {
  public:
    virtual ~WorkspaceToolEventSink() = default;
    virtual void emit(const WorkspaceToolEvent& event) = 0;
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
// returns one record per call. Never fails as a whole.
std::vector<WorkspaceToolCallResult> execute_workspace_tool(const DispatchTurn& turn,
                                                            const std::vector<WorkspaceToolCall>& calls);

// The short label of a call shown in its start event, if any.
std::optional<std::string> tool_action_label(std::string_view name, const nlohmann::json& arguments);

inline constexpr std::string_view kRepairReason =
    "read_file was missing a path and the user request exposed exactly one external .iss reference file";
inline constexpr std::string_view kRepairSuffix = " (runtime repaired missing arguments)";

}  // namespace brackwen::tools
