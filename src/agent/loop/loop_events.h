#pragma once

// What the workspace tool loop reports to the user interface besides the
// tool dispatcher's own events: the classified failure event of the turn and
// the tool_result event of a result the runtime made instead of a refused
// action.

#include <string_view>

#include "agent/tools/tool_results.h"

namespace brackwen::loop {

class LoopEventSink {
  public:
    virtual ~LoopEventSink() = default;
    // One `error` event classified from the failure the turn ends with.
    virtual void turn_failure(std::string_view session_id, std::string_view message_id,
                              const Error& failure) = 0;
    // The `tool_result` event of one runtime-made result (toolOk false).
    virtual void recovered_result(std::string_view session_id, std::string_view message_id,
                                  const tools::WorkspaceToolCallResult& result) = 0;
    // One `delta` event of answer text that was not streamed live.
    virtual void text_delta(std::string_view session_id, std::string_view message_id,
                            std::string_view text) = 0;
};

}  // namespace brackwen::loop
