/*
 * Copies a dispatcher event field by field into a stream event and hands that to the emitter.
 */
#include "agent/tools/tool_event_sink.h"

#include <utility>

namespace brackwen::tools {

protocol::AiStreamEvent tool_event_from_dispatcher(const WorkspaceToolEvent& event) {
    std::optional<protocol::AiStreamToolResult> result;
    // An event without a tool result leaves the optional empty, so the stream event carries no
    // summary instead of a blank one.
    if (event.toolResult) {
        const auto& summary = *event.toolResult;
        protocol::AiStreamToolResult converted;
        converted.name = summary.name;
        converted.ok = summary.ok;
        // The created file and the access request are copied only when present, so their absence
        // stays visible to the receiver.
        if (summary.createdFile)
            converted.created_file =
                protocol::AiCreatedFile{summary.createdFile->path, summary.createdFile->name};
        if (summary.externalFileRequest)
            converted.external_file_request = *summary.externalFileRequest;
        converted.model_result = summary.modelResult;
        result = std::move(converted);
    }
    return events::tool_result_event(event.type, event.sessionId, event.messageId, event.text, std::move(result),
                             event.toolName, event.toolCallId, event.toolActionKey,
                             std::string_view(event.toolPhase), event.toolOk);
}

void EmitterToolEventSink::emit(const WorkspaceToolEvent& event) {
    emitter_.emit(tool_event_from_dispatcher(event));
}

}  // namespace brackwen::tools
