#include "agent/loop/failure.h"

#include <string>

#include "base/cancel.h"

namespace brackwen::loop {

bool is_blocker_failure(std::string_view text) {
    if (text == kActionOmissionText) return true;
    if (text.starts_with(kStagnationPrefix)) return true;
    return text.find("consecutive") != std::string_view::npos &&
           text.find("failures") != std::string_view::npos;
}

protocol::AiStreamEvent build_turn_failure_event(std::string_view session_id, std::string_view message_id,
                                       std::string_view failure_text) {
    protocol::AiStreamEvent event;
    event.type = "error";
    event.session_id = std::string(session_id);
    event.message_id = std::string(message_id);
    event.turn_id = std::string(message_id);
    if (failure_text == kGenerationCancelledMessage) {
        event.phase = "cancelled";
        event.outcome = "cancelled";
    } else if (is_blocker_failure(failure_text)) {
        event.phase = "blocked";
        event.outcome = "blocked";
        const bool stagnation = failure_text.starts_with(kStagnationPrefix);
        event.blocker = protocol::RunBlocker{std::string(failure_text),
                                   std::string(stagnation ? kStagnationNextAction : kBlockerNextAction)};
    } else if (failure_text == kProviderTimeoutText || failure_text == kProviderInterruptedText ||
               failure_text.starts_with(kProviderNetworkText)) {
        event.phase = "failed";
        event.outcome = "failed_recoverable";
    } else {
        event.phase = "failed";
        event.outcome = "failed";
    }
    event.error = std::string(failure_text);
    event.status = "error";
    return event;
}

}  // namespace brackwen::loop
