#pragma once

// One agent turn from its plan (a chat request the send task normalised) to
// its end: exactly one turn-start `meta` first, the run, then at most one
// `patch` and one `done`, or one failure text with provider secrets removed.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/provider/provider_request.h"
#include "protocol/chat_request.h"
#include "protocol/context_payload.h"
#include "protocol/history.h"
#include "protocol/provider_config.h"
#include "agent/events/emitter.h"
#include "agent/turn/prepare_step.h"
#include "base/app_handle.h"
#include "base/cancel.h"
#include "base/result.h"

namespace brackwen::edits {
struct TurnFileChanges;
}
namespace brackwen::subagents {
struct SubagentBatchSeams;
}

namespace brackwen::turn {

// What a turn is made with; an empty member means the real one.
struct TurnServices {
    PrepareAgentTurnFn prepare;
    // The record of the files this turn's tools change.
    std::function<std::shared_ptr<edits::TurnFileChanges>()> make_file_changes;
    std::function<std::vector<protocol::AiModifiedFile>(edits::TurnFileChanges&)> sorted_modified_files;
    std::function<std::optional<protocol::AiPatchProposal>(
        std::string_view session_id, std::string_view message_id, std::string_view message,
        const protocol::AiContextPayload& context)>
        build_patch_proposal;
    // The exchange options and dialect table of every model turn.
    const provider::ProviderExchangeOptions* provider = nullptr;
    // Substitutes inside the subagent batch (tests only).
    const subagents::SubagentBatchSeams* subagent_seams = nullptr;
};

// The reply of a successful turn: its session id and every event in order,
// with the JSON text each event was sent live as (empty where it was not).
struct AgentTurnReply {
    std::string session_id;
    std::vector<protocol::AiStreamEvent> events;
    std::vector<std::string> event_texts;
};

// The whole reply with every event; the events' live texts are reused as
// they are.
protocol::AiChatResponse to_chat_response(const AgentTurnReply& reply);
// The same, taking the live texts over instead of copying them.
protocol::AiChatResponse to_chat_response(AgentTurnReply&& reply);

// The key of the marker that stands in the reply's event list for a run of
// events the page was sent live: {"$streamed":{"streamId":...,"count":N}}.
// The page's bridge keeps the stream events it delivers while the command
// runs and puts those N events back in the marker's place, so the page reads
// the whole list while each event crosses the bridge once.
inline constexpr std::string_view kStreamedEventsKey = "$streamed";

// The command's reply as it crosses the bridge: the events sent live on
// `stream_id` as markers, the rest (none went live, or a send failed) in full.
protocol::AiChatResponse to_bridge_reply(AgentTurnReply&& reply, std::optional<std::string_view> stream_id);

// The desktop entry: builds the emitter from the handle and the plan's
// stream id.
Result<AgentTurnReply> run_chat_turn(AppHandle* handle, TurnPlan plan, const CancellationToken& cancel,
                                     const TurnServices& services = {});

// The driver proper, also the console program's entry. The plan holds the
// request's parts; the preparation step fills the rest in place.
Result<AgentTurnReply> run_agent_turn(TurnPlan plan, const CancellationToken& cancel,
                                      events::AiStreamEmitter& emitter, const TurnServices& services = {});

}  // namespace brackwen::turn
