#pragma once

// The workspace tool loop of an agent run, bound to the provider client, the
// turn's stream emitter, its file change log and the tool transport verdicts.

#include "agent/turn/agent_run.h"

namespace brackwen::turn {

// Runs the loop for an input that carries a workspace tool context;
// `web_search_mode` is the run's decided mode.
Result<ProviderTurnResponse> run_agent_tool_loop(AgentRunContext& context, const AgentRunInput& input,
                                                 int web_search_mode);

}  // namespace brackwen::turn
