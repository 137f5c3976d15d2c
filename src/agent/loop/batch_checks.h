#pragma once

// The checks around every batch of workspace tool calls: calls an interrupted
// run already completed are answered without running again, and after the
// batch its results are filed into the trajectory, truncated reads and
// repeated correctable failures are caught, and progress is judged.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/loop/loop_state.h"
#include "agent/tools/tool_dispatcher.h"

namespace brackwen::loop {

struct DuplicateSplit {
    std::vector<protocol::WorkspaceToolCall> to_execute;
    // The action key of each call to execute.
    std::vector<std::optional<std::string>> to_execute_keys;
    // One skipped result per matching call, with the call's position.
    std::vector<std::pair<std::size_t, tools::WorkspaceToolCallResult>> skipped;
};

// A call is skipped when its id or its action key was completed before. The
// action keys are computed here unless the caller gives one per call.
DuplicateSplit detect_duplicate_tool_calls(const LoopGuardState& state,
                                           const std::vector<protocol::WorkspaceToolCall>& calls,
                                           std::span<const std::optional<std::string>> action_keys = {});

// The batch's results in call order: each skipped result at its call's
// position, the executed results in the remaining positions.
std::vector<tools::WorkspaceToolCallResult> merge_batch_results(
    std::size_t call_count, std::vector<std::pair<std::size_t, tools::WorkspaceToolCallResult>> skipped,
    std::vector<tools::WorkspaceToolCallResult> executed);

bool is_progress_tool_result(const tools::WorkspaceToolCallResult& record);

// Files the results into the trajectory and judges the batch; returns the
// text the run must stop with, or nothing.
std::optional<Error> check_tool_failure_repetition(LoopState& state,
                                                   const std::vector<tools::WorkspaceToolCallResult>& results,
                                                   bool workspace_changed);

}  // namespace brackwen::loop
