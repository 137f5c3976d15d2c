#pragma once

// One subagent's run on its worker thread: the same agent run as a main
// turn, with private copies, a collecting emitter and every turn flag off.

#include "agent/subagents/subagent_batch.h"

namespace brackwen::turn {

loop::SubagentTaskResult run_subagent_session(subagents::SubagentWorkerInput input,
                                              const CancellationToken& cancel);

}  // namespace brackwen::turn
