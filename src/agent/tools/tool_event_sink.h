#pragma once
// The dispatcher's reports delivered as stream events of the turn.
#include "agent/events/emitter.h"
#include "agent/tools/tool_dispatcher.h"

namespace brackwen::tools {

// The workspace tool dispatcher's reports, as stream events of the turn.
class EmitterToolEventSink final : public WorkspaceToolEventSink {
  public:
    explicit EmitterToolEventSink(events::AiStreamEmitter& emitter) : emitter_(emitter) {}
    void emit(const WorkspaceToolEvent& event) override;

  private:
    events::AiStreamEmitter& emitter_;
};

// The dispatcher's report as the stream event it stands for.
protocol::AiStreamEvent tool_event_from_dispatcher(const WorkspaceToolEvent& event);

}  // namespace brackwen::tools
