/*
 * Runs a prepared turn and hands back its answer with the text already emitted. The bundle is
 * first packed into a run input that mostly points into it, and the run is dispatched with that
 * input. On success the joined text is scanned for an old request form, and text not streamed live
 * is then sent through the context's emitter.
 */
#include "agent/turn/loop_entry.h"

#include "agent/provider/reply_scan.h"
#include "base/debug_log.h"

namespace brackwen::turn {

// Settings, tool context and recovery are passed as pointers into the prepared turn, so it must
// stay alive and unmoved until the run ends.
AgentRunInput make_run_input(const TurnRequestBundle& bundle) {
    const PreparedAgentTurn& turn = bundle.prepared;
    AgentRunInput input;
    input.user_message = turn.user_message;
    input.images = bundle.images;
    input.history = bundle.history;
    input.editor_context = turn.editor_context;
    input.system_prompt = turn.system_prompt;
    input.user_request = turn.user_message;
    input.session_id = bundle.session_id;
    input.message_id = bundle.message_id;
    input.approved_pending_calls = turn.approved_pending_calls;
    input.workspace_tool_context = turn.workspace_tool_context ? &*turn.workspace_tool_context : nullptr;
    input.recovery = turn.recovery ? &*turn.recovery : nullptr;
    input.provider = &turn.provider;
    input.subagent_provider = &turn.subagent_provider;
    input.web_search_toggle =
        turn.web_search_selection ? provider::kWebSearchRequested : provider::kWebSearchAutomatic;
    input.english = bundle.english;
    input.needs_action = turn.needs_action;
    input.action_request = turn.action_request;
    input.agent_mode = turn.agent_mode;
    input.subagent_selection = turn.subagent_selection;
    input.provider_options = bundle.provider_options;
    input.subagent_seams = bundle.subagent_seams;
    return input;
}

Result<ProviderTurnResponse> start_workspace_loop_turn(AgentRunContext& context,
                                                       const TurnRequestBundle& bundle) {
    if (context.cancel.is_cancelled()) return cancelled_error();
    auto output = dispatch_agent_run(context, make_run_input(bundle));
    if (!output) return output;
    // A cancel that arrives during the run drops a finished answer before any of its text is
    // replayed.
    if (context.cancel.is_cancelled()) return cancelled_error();

    // Joined first, since a request may be split across chunks. A match is only logged; the answer
    // still goes out.
    std::string joined;
    for (const auto& chunk : output->text_chunks)
        joined += chunk;
    if (provider::find_legacy_subagent_request(joined))
        write_debug_log("ERROR",
                        "Unsupported text subagent protocol ignored outside workspace loop session=" +
                            std::string(bundle.session_id) + " message=" + std::string(bundle.message_id) +
                            " assistantPreview=" + provider::build_assistant_preview(joined));
    if (!output->streamed) {
        for (const auto& chunk : output->text_chunks)
            context.emitter.emit(events::delta_event(bundle.session_id, bundle.message_id, chunk));
        // Marks the text as sent, so a caller that checks the flag does not emit it twice.
        output->streamed = true;
    }
    return output;
}

}  // namespace brackwen::turn
