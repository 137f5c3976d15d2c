#pragma once

// The body of the generation command: the chat request normalised (reply
// language, mode, ids, image references), its cancellation token registered
// for the turn, the turn run, and the token unregistered again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/turn/turn_driver.h"
#include "base/app_handle.h"
#include "base/result.h"
#include "protocol/chat_request.h"

namespace brackwen::turn {

// English only for exactly "en" or "en-US".
bool is_english_locale(const std::optional<std::string>& locale);
// "ask" and "plan" exactly; anything else (or nothing) runs as agent.
protocol::AgentMode resolve_agent_mode(const std::optional<std::string>& mode);

// Milliseconds since 1970 for a generated id, never the same twice in one
// process: a value not above the last one issued becomes the last plus one.
std::uint64_t next_generated_id_millis();

// The session id as received when it is not blank, else "session-<ms>".
std::string resolve_session_id(std::string_view session_id);
// The trimmed message id when it is not blank, else "assistant-<ms>".
std::string resolve_message_id(const std::optional<std::string>& message_id);

// The send task's request taken over into the plan of its turn: locale,
// mode and ids resolved, image references turned into attachments (each
// image once), or the failure to attach one. The preparation fills the rest
// of the plan. Registers nothing and emits nothing.
Result<TurnPlan> normalize_chat_request(protocol::AiChatRequest request);

// The whole send task, on the calling thread.
Result<AgentTurnReply> run_send_task(AppHandle* handle, protocol::AiChatRequest request,
                                     const TurnServices& services = {});

// The generation command's reply: the whole send task on the calling thread
// (the command table runs it on the blocking pool), as the chat response's
// JSON text in its bridge form (events the page was sent live as markers).
Result<std::string> generation_reply(AppHandle* handle, protocol::AiChatRequest request,
                                     const TurnServices& services = {});

}  // namespace brackwen::turn
