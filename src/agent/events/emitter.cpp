#include "agent/events/emitter.h"

#include <exception>
#include <utility>

#include "base/unicode.h"

namespace brackwen::events {

std::optional<std::string> usable_stream_id(std::optional<std::string_view> stream_id) {
    if (!stream_id) return std::nullopt;
    const std::string_view trimmed = trim_white_space(*stream_id);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

AiStreamEmitter::AiStreamEmitter(AppHandle* handle, std::optional<std::string_view> stream_id)
    : handle_(handle), stream_id_(usable_stream_id(stream_id)) {}

namespace {
constexpr std::size_t kFirstEventReserve = 4096;
}  // namespace

void AiStreamEmitter::emit(AiStreamEvent event) {
    std::string text;
    if (sends_live()) {
        // Serialised once, here on the turn's thread; the host only queues
        // the payload. A failed delivery never stops the turn.
        text = protocol::write_stream_event(event);
        try {
            handle_->emit(kAiStreamEventName, protocol::write_stream_payload(*stream_id_, text));
        } catch (...) {
            // Not handed over: the reply carries this event in full.
            text.clear();
        }
    }
    // A streamed answer emits thousands of deltas; room for them up front
    // spares moving every event each time the list would grow. Pages the turn
    // never fills are never touched.
    if (events_.capacity() == 0) {
        events_.reserve(kFirstEventReserve);
        texts_.reserve(kFirstEventReserve);
    }
    events_.push_back(std::move(event));
    texts_.push_back(std::move(text));
}

std::vector<AiStreamEvent> AiStreamEmitter::take_events() {
    return std::exchange(events_, {});
}

std::vector<std::string> AiStreamEmitter::take_event_texts() {
    return std::exchange(texts_, {});
}

void emit_runtime_notice_delta(RuntimeNoticeList& notices, AiStreamEmitter& emitter,
                               std::string_view session_id, std::string_view message_id) {
    if (notices.emitted) return;
    for (const auto& notice : notices.notices)
        emitter.emit(delta_event(session_id, message_id, notice));
    notices.emitted = true;
}

}  // namespace brackwen::events
