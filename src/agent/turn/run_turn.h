#pragma once

// One agent run from its plan to its answer: the run's shared objects (run
// context) and the run itself, which is either one plain completion or the
// workspace tool loop bound to the provider client, the stream emitter, the
// file change log and the tool transport verdicts.

#include "agent/provider/provider_request.h"
#include "agent/turn/prepare_step.h"
#include "agent/events/emitter.h"
#include "base/cancel.h"
#include "base/result.h"

namespace brackwen::edits {
struct TurnFileChanges;
}
namespace brackwen::subagents {
struct SubagentBatchSeams;
}

namespace brackwen::turn {

struct AgentRunContext {
    events::AiStreamEmitter& emitter;
    // The record of files the workspace tools changed; may be null.
    edits::TurnFileChanges* changes = nullptr;
    CancellationToken cancel;
    // The exchange options and dialect table of every model turn; the
    // defaults when null.
    const provider::ProviderExchangeOptions* provider_options = nullptr;
    // Substitute worker session, thread starter and live-worker count of the
    // subagent batch (tests); the real ones when null.
    const subagents::SubagentBatchSeams* subagent_seams = nullptr;
};

using provider::ProviderTurnResponse;

// Runs one agent run: a plain completion without tools when the plan has no
// workspace tool context.
Result<ProviderTurnResponse> dispatch_agent_run(AgentRunContext& context, const TurnPlan& plan);

// A main turn: cancellation checks on both sides of the run, and the
// answer's text replayed as deltas when the run did not stream it live.
Result<ProviderTurnResponse> run_turn(AgentRunContext& context, const TurnPlan& plan);

}  // namespace brackwen::turn
