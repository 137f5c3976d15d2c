/*
 * Turns the error that ended a run into the event shown to the user, and builds and recognises the
 * errors raised by the loop's guards. The guard is stored as the error's detail, and the event
 * builder reads it back to choose the next action it suggests.
 */
#include "agent/loop/failure.h"

#include <utility>

namespace brackwen::loop {

Error blocker_error(LoopBlocker blocker, std::string text) {
    Error error = make_error(ErrorKind::blocked, std::move(text));
    error.detail = blocker;
    return error;
}

// Kind and detail must both match, so a blocked error without a detail, or with missing_action,
// gets the general next action.
bool is_loop_stagnation(const Error& failure) {
    const auto* blocker = failure.detail_as<LoopBlocker>();
    return failure.is(ErrorKind::blocked) && blocker != nullptr && *blocker == LoopBlocker::stagnation;
}

protocol::AiStreamEvent build_turn_failure_event(std::string_view session_id, std::string_view message_id,
                                                 const Error& failure,
                                                 std::vector<protocol::AiModifiedFile> modified_files) {
    protocol::AiStreamEvent event;
    event.type = "error";
    event.session_id = std::string(session_id);
    event.message_id = std::string(message_id);
    // The message id doubles as the turn id.
    event.turn_id = std::string(message_id);
    switch (failure.kind) {
        case ErrorKind::cancelled:
            event.phase = "cancelled";
            event.outcome = "cancelled";
            break;
        case ErrorKind::blocked:
            event.phase = "blocked";
            event.outcome = "blocked";
            event.blocker = protocol::RunBlocker{
                failure.message,
                std::string(is_loop_stagnation(failure) ? kStagnationNextAction : kBlockerNextAction)};
            break;
        case ErrorKind::network:
            // A connection that failed, timed out or was cut may work on a retry.
            event.phase = "failed";
            // The phase is the same as for other failures; only the outcome tells the interface
            // that a retry may help.
            event.outcome = "failed_recoverable";
            break;
        default:
            event.phase = "failed";
            event.outcome = "failed";
            break;
    }
    if (!modified_files.empty()) event.modified_files = std::move(modified_files);
    event.error = failure.message;
    event.status = "error";
    return event;
}

}  // namespace brackwen::loop
