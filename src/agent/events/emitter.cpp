#include "agent/events/emitter.h"

#include <exception>
#include <utility>

#include "base/unicode.h"

namespace brackwen::events {

AiStreamEmitter::AiStreamEmitter(AppHandle* handle, std::optional<std::string_view> stream_id)
    : handle_(handle) {
    if (stream_id) {
        const std::string_view trimmed = trim_white_space(*stream_id);
        if (!trimmed.empty()) stream_id_ = std::string(trimmed);
    }
}

void AiStreamEmitter::emit(AiStreamEvent event) {
    if (sends_live()) {
        // Serialised once, here on the turn's thread; the host only queues
        // the text. A failed delivery never stops the turn.
        try {
            handle_->emit(kAiStreamEventName,
                          protocol::write_stream_payload(*stream_id_, protocol::write_stream_event(event)));
        } catch (...) {
        }
    }
    events_->push_back(std::move(event));
}

std::vector<AiStreamEvent> AiStreamEmitter::take_events() {
    std::vector<AiStreamEvent> events;
    events.reserve(events_->size());
    for (auto& event : *events_)
        events.push_back(std::move(event));
    events_->clear();
    return events;
}

AiStreamEmitter new_stream_emitter(AppHandle* handle, std::optional<std::string_view> stream_id) {
    return AiStreamEmitter(handle, stream_id);
}

void emit_ai_stream_event(AiStreamEmitter& emitter, AiStreamEvent event) {
    emitter.emit(std::move(event));
}

void emit_runtime_notice_delta(RuntimeNoticeList& notices, AiStreamEmitter& emitter,
                               std::string_view session_id, std::string_view message_id) {
    if (notices.emitted) return;
    for (const auto& notice : notices.notices)
        emitter.emit(delta_event(session_id, message_id, notice));
    notices.emitted = true;
}

}  // namespace brackwen::events
