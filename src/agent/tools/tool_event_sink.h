#pragma once
// The dispatcher's reports delivered as stream events of the turn.
#include "agent/events/emitter.h"
#include "agent/tools/tool_dispatcher.h"

namespace brackwen::tools {

class EmitterToolEventSink final : public WorkspaceToolEventSink {
  public:
    explicit EmitterToolEventSink(events::AiStreamEmitter& emitter) : emitter_(emitter) {}
    void emit(protocol::AiStreamEvent event) override { emitter_.emit(std::move(event)); }

  private:
    events::AiStreamEmitter& emitter_;
};

}  // namespace brackwen::tools
