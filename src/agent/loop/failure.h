#pragma once

// The `error` event that tells the interface why a turn stopped: the failure
// text classified into a phase and outcome, with a blocker and a suggested
// next action when the run is blocked rather than broken.

#include <string_view>

#include "agent/events/events.h"

namespace brackwen::loop {

inline constexpr std::string_view kActionOmissionText =
    "Agent mode action request did not produce a Brackwen tool request or a concrete blocker";
inline constexpr std::string_view kStagnationPrefix = "Agent loop stagnation detected";
inline constexpr std::string_view kProviderTimeoutText =
    "Provider connection timed out. Check your network or proxy, then retry.";
inline constexpr std::string_view kProviderInterruptedText =
    "Provider response stream was interrupted. Check your network or proxy, then retry.";
inline constexpr std::string_view kProviderNetworkText =
    "Provider network request failed. Check your network, proxy, and provider Base URL, then retry.";
inline constexpr std::string_view kStagnationNextAction =
    "Review the repeated action/result pattern, make concrete progress or change the approach, then retry.";
inline constexpr std::string_view kBlockerNextAction =
    "Review the blocker, adjust the request or approval, then retry.";

// Whether the failure text means the run is blocked (it becomes the reason).
bool is_blocker_failure(std::string_view failure_text);

// Builds (does not emit) the `error` event of a failed turn.
protocol::AiStreamEvent build_turn_failure_event(std::string_view session_id, std::string_view message_id,
                                       std::string_view failure_text);

}  // namespace brackwen::loop
