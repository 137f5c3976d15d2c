#pragma once

// The per-turn emitter: every event of a turn goes live to the interface (when
// the turn has an application handle and a stream id) and then into the
// turn's event list, so that the live sequence and the list are equal. An
// event sent live is written to JSON text once; the text is kept beside the
// event, which tells the command's reply that the page has it already.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/events/events.h"
#include "base/app_handle.h"

namespace brackwen::events {

// The stream id as the emitter uses it: trimmed, and absent when blank.
std::optional<std::string> usable_stream_id(std::optional<std::string_view> stream_id);

class AiStreamEmitter {
  public:
    // Collects only: no live sends (the console program, subagent runs).
    AiStreamEmitter() = default;
    // `handle` must outlive the emitter; the stream id is trimmed, and an
    // empty result counts as absent.
    AiStreamEmitter(AppHandle* handle, std::optional<std::string_view> stream_id);

    AiStreamEmitter(AiStreamEmitter&&) noexcept = default;
    AiStreamEmitter& operator=(AiStreamEmitter&&) noexcept = default;
    AiStreamEmitter(const AiStreamEmitter&) = delete;
    AiStreamEmitter& operator=(const AiStreamEmitter&) = delete;

    // Sends the event's text live (a failed send is ignored, and its text is
    // not kept), then keeps the event and that text.
    void emit(AiStreamEvent event);

    const std::vector<AiStreamEvent>& events() const { return events_; }
    // The list in emission order; the emitter is left empty.
    std::vector<AiStreamEvent> take_events();
    // The JSON text of each event, in the same order: as it was handed to the
    // host, or empty for an event that was not (no live stream, or a failed
    // send). The emitter is left without them.
    std::vector<std::string> take_event_texts();
    const std::optional<std::string>& stream_id() const { return stream_id_; }
    bool sends_live() const { return handle_ != nullptr && stream_id_.has_value(); }

  private:
    AppHandle* handle_ = nullptr;
    std::optional<std::string> stream_id_;
    // The list only grows until the turn ends and is then handed over whole,
    // so it is a plain vector: taking it moves no event.
    std::vector<AiStreamEvent> events_;
    std::vector<std::string> texts_;
};

// Texts the tool loop wants the user to see once as ordinary reply text.
struct RuntimeNoticeList {
    std::vector<std::string> notices;
    bool emitted = false;
};

// One delta per notice, in order, the first time only (also when empty).
void emit_runtime_notice_delta(RuntimeNoticeList& notices, AiStreamEmitter& emitter,
                               std::string_view session_id, std::string_view message_id);

}  // namespace brackwen::events
