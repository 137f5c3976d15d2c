#pragma once

// The `error` event that tells the interface why a turn stopped: the failure
// classified by its kind into a phase and outcome, with a blocker and a
// suggested next action when the run is blocked rather than broken.

#include <string>
#include <string_view>
#include <vector>

#include "agent/events/events.h"
#include "agent/loop/loop_text.h"
#include "base/result.h"

namespace brackwen::loop {

inline constexpr std::string_view kActionOmissionText = kActionOmissionError;
inline constexpr std::string_view kStagnationPrefix = "Agent loop stagnation detected";
inline constexpr std::string_view kStagnationNextAction =
    "Review the repeated action/result pattern, make concrete progress or change the approach, then retry.";
inline constexpr std::string_view kBlockerNextAction =
    "Review the blocker, adjust the request or approval, then retry.";

// Which guard blocked a run: the stagnation guard (repeated, alternating or
// fruitless batches) or the rule that an action request must act.
enum class LoopBlocker { stagnation, missing_action };

// The failure of a run that a guard blocked; the text becomes the reason.
Error blocker_error(LoopBlocker blocker, std::string text);
// Whether the failure is a stop of the stagnation guard.
bool is_loop_stagnation(const Error& failure);

// Builds (does not emit) the `error` event of a failed turn. It carries the
// files the turn changed, as `done` does, so that an interrupted run can
// still be undone; none: no file changed.
protocol::AiStreamEvent build_turn_failure_event(std::string_view session_id, std::string_view message_id,
                                                 const Error& failure,
                                                 std::vector<protocol::AiModifiedFile> modified_files = {});

}  // namespace brackwen::loop
