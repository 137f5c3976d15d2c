#pragma once

// The step between the turn driver and the agent run: cancellation checks on
// both sides, the run input packed from the prepared turn, and the answer's
// text replayed as deltas when the run did not stream it live.

#include <span>
#include <string_view>

#include "agent/turn/agent_run.h"
#include "agent/turn/prepared_turn.h"

namespace brackwen::turn {

struct TurnRequestBundle {
    const PreparedAgentTurn& prepared;
    std::span<const protocol::AiImageAttachment> images;
    std::span<const protocol::AiConversationHistoryMessage> history;
    std::string_view session_id;
    std::string_view message_id;
    bool english = false;
    const provider::ProviderExchangeOptions* provider_options = nullptr;
    const subagents::SubagentBatchSeams* subagent_seams = nullptr;
};

// The run input of a main turn.
AgentRunInput make_run_input(const TurnRequestBundle& bundle);

Result<ProviderTurnResponse> start_workspace_loop_turn(AgentRunContext& context,
                                                       const TurnRequestBundle& bundle);

}  // namespace brackwen::turn
