#pragma once

// The seam through which the loop hands a delegation to the subagent batch.
// The batch runs agent runs of its own, which live above the loop, so the
// turn that starts the loop binds the runner and the loop only calls it.

#include <string_view>
#include <vector>

#include "agent/loop/runtime_records.h"
#include "base/result.h"
#include "protocol/exchange.h"

namespace brackwen::loop {

// What the loop knows of one delegation; the runner knows the rest (the
// subagent provider, the tool context, the emitter and the token).
struct SubagentBatchCall {
    const std::vector<protocol::NativeSubagentTaskRequest>& tasks;
    std::string_view editor_context;
    bool english = true;
    std::string_view session_id;
    std::string_view message_id;
};

class SubagentBatchRunner {
  public:
    virtual ~SubagentBatchRunner() = default;
    // One result per task in task order, or the text that ends the run.
    // Called on the loop's thread; returns when every worker has ended.
    virtual Result<std::vector<SubagentTaskResult>> run_batch(const SubagentBatchCall& call) = 0;
};

}  // namespace brackwen::loop
