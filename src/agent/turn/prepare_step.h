#pragma once

// The step of the turn driver that prepares a run's plan (the record lives
// with the loop that reads it, `agent/loop/turn_plan.h`): the send task
// fills its request parts and the preparation step the rest.

#include <functional>

#include "agent/loop/turn_plan.h"
#include "base/result.h"

namespace brackwen::turn {

using loop::TurnPlan;

// The preparation step of the turn driver: fills the prepared parts of a
// plan from its request parts, or fails with the message unchanged.
using PrepareAgentTurnFn = std::function<Status(TurnPlan& plan)>;

// The provider settings resolved, the message as the user message, no
// editor context, system prompt or workspace tool context, and the flags of
// the mode.
Status prepare_minimal_agent_turn(TurnPlan& plan);

}  // namespace brackwen::turn
