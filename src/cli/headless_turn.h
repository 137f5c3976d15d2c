#pragma once

#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"
#include "protocol/chat_request.h"
#include "protocol/stream_fields.h"

namespace brackwen::cli {

// What a finished turn hands back: its session id and every stream event in
// emission order.
struct HeadlessTurnResult {
    std::string session_id;
    std::vector<protocol::AiStreamEvent> events;
};

// Runs one agent turn with an emitter that only collects (no window, no
// stream id), on the calling thread, until it ends. The token is the only way
// to stop it early.
Result<HeadlessTurnResult> run_headless_turn(const protocol::AiChatRequest& request,
                                             const CancellationToken& token);

}  // namespace brackwen::cli
