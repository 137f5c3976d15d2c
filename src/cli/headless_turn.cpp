#include "cli/headless_turn.h"

#include "agent/events/emitter.h"
#include "agent/turn/send_task.h"
#include "agent/turn/turn_driver.h"

namespace brackwen::cli {

Result<HeadlessTurnResult> run_headless_turn(const protocol::AiChatRequest& request,
                                             const CancellationToken& token) {
    // The same request normalisation as the desktop program's send task.
    auto turn = turn::normalize_chat_request(request);
    if (!turn) return std::move(turn).error();
    // No application handle and no stream id: the events are only collected.
    events::AiStreamEmitter emitter;
    auto reply = turn::run_agent_turn(std::move(*turn), token, emitter);
    if (!reply) return std::move(reply).error();
    HeadlessTurnResult out;
    out.session_id = std::move(reply->session_id);
    out.events = std::move(reply->events);
    return out;
}

}  // namespace brackwen::cli
