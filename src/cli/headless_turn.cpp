#include "cli/headless_turn.h"

#include "agent/runtime/emitter.h"
#include "agent/session/turn_driver.h"

namespace brackwen::cli {

Result<HeadlessTurnResult> run_headless_turn(const protocol::AiChatRequest& request,
                                             const CancellationToken& token) {
    session::ChatTurnRequest turn;
    turn.session_id = request.session_id;
    turn.message_id = request.message_id.value_or(std::string());
    turn.message = request.message;
    turn.config = request.config;
    turn.context = request.context;
    turn.english = request.locale == "en";
    turn.mode = session::AgentMode::Agent;
    // No application handle and no stream id: the events are only collected.
    runtime::AiStreamEmitter emitter;
    auto reply = session::run_agent_turn(turn, token, emitter);
    if (!reply) return std::move(reply).error();
    HeadlessTurnResult out;
    out.session_id = std::move(reply->session_id);
    out.events = std::move(reply->events);
    return out;
}

}  // namespace brackwen::cli
