#pragma once

// One agent turn from the prepared turn to its answer: the turn's shared
// objects (run context), borrowed views of the prepared turn and the request
// (run input), and the run itself, which is either one plain completion or
// the workspace tool loop bound to the provider client, the stream emitter,
// the file change log and the tool transport verdicts.

#include <span>
#include <string_view>

#include "agent/provider/provider_request.h"
#include "agent/turn/prepared_turn.h"
#include "protocol/context_payload.h"
#include "protocol/exchange.h"
#include "protocol/history.h"
#include "agent/events/emitter.h"
#include "agent/tools/tool_context.h"
#include "base/cancel.h"
#include "base/result.h"

namespace brackwen::edits {
struct TurnFileChanges;
}
namespace brackwen::subagents {
struct SubagentBatchSeams;
}

namespace brackwen::turn {

struct AgentRunContext {
    events::AiStreamEmitter& emitter;
    // The record of files the workspace tools changed; may be null.
    edits::TurnFileChanges* changes = nullptr;
    CancellationToken cancel;
};

struct AgentRunInput {
    // The user's message with the slash-command block: the opening prompt.
    std::string_view user_message;
    std::span<const protocol::AiImageAttachment> images;
    std::span<const protocol::AiConversationHistoryMessage> history;
    std::string_view editor_context;
    std::string_view system_prompt;
    // The same text as the user message, quoted where the request is repeated.
    std::string_view user_request;
    std::string_view session_id;
    std::string_view message_id;
    std::span<const protocol::WorkspaceToolCall> approved_pending_calls;
    // Absent: one plain completion. Present: the workspace tool loop.
    const tools::WorkspaceToolContext* workspace_tool_context = nullptr;
    const protocol::AiRuntimeRecoveryContext* recovery = nullptr;
    const provider::ProviderSettings* provider = nullptr;
    const provider::ProviderSettings* subagent_provider = nullptr;
    // 0 automatic, 1 requested by the slash command, 2 off (subagents).
    int web_search_toggle = provider::kWebSearchAutomatic;
    bool english = false;
    bool needs_action = false;
    bool action_request = false;
    bool agent_mode = false;
    bool subagent_selection = false;
    // The exchange options and dialect table of every model turn; the
    // defaults when null.
    const provider::ProviderExchangeOptions* provider_options = nullptr;
    // Substitute worker session, thread starter and live-worker count of the
    // subagent batch (tests); the real ones when null.
    const subagents::SubagentBatchSeams* subagent_seams = nullptr;
};

using provider::ProviderTurnResponse;

// The prepared turn and the request of a main turn.
struct TurnRequestBundle {
    const PreparedAgentTurn& prepared;
    std::span<const protocol::AiImageAttachment> images;
    std::span<const protocol::AiConversationHistoryMessage> history;
    std::string_view session_id;
    std::string_view message_id;
    bool english = false;
    const provider::ProviderExchangeOptions* provider_options = nullptr;
    const subagents::SubagentBatchSeams* subagent_seams = nullptr;
};

// The run input of a main turn.
AgentRunInput make_run_input(const TurnRequestBundle& bundle);

// Runs one agent run: a plain completion without tools when the input has no
// workspace tool context.
Result<ProviderTurnResponse> dispatch_agent_run(AgentRunContext& context, const AgentRunInput& input);

// A main turn: cancellation checks on both sides of the run, and the
// answer's text replayed as deltas when the run did not stream it live.
Result<ProviderTurnResponse> run_turn(AgentRunContext& context, const TurnRequestBundle& bundle);

}  // namespace brackwen::turn
