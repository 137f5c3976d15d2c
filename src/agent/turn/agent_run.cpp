/*
 * Turns a run input into one provider answer. The web search mode is decided first; the run then
 * goes to the tool loop, which receives that mode, or to a single completion built here. Either
 * path's result, error included, is returned as it is.
 */
#include "agent/turn/agent_run.h"

#include "agent/provider/web_search.h"
#include "agent/turn/workspace_loop_run.h"

namespace brackwen::turn {

// The request borrows settings, emitter and exchange options by pointer, so input and context must
// outlive its use. Search wish and tool mode are not set here.
provider::ModelTurnRequest model_turn_request(AgentRunContext& context, const AgentRunInput& input) {
    provider::ModelTurnRequest request;
    request.settings = input.provider;
    request.prompt_text = input.user_message;
    request.images = input.images;
    request.history = input.history;
    request.editor_context = input.editor_context;
    request.system_prompt = input.system_prompt;
    request.english = input.english;
    request.emitter = &context.emitter;
    request.session_id = input.session_id;
    request.message_id = input.message_id;
    request.web_search_toggle = input.web_search_toggle;
    request.user_request_text = input.user_request;
    request.cancel = context.cancel;
    request.provider_options = input.provider_options;
    return request;
}

Result<ProviderTurnResponse> dispatch_agent_run(AgentRunContext& context, const AgentRunInput& input) {
    // The input holds recovery as a nullable pointer; null becomes an empty optional for the mode
    // decision.
    const std::optional<protocol::AiRuntimeRecoveryContext> recovery =
        input.recovery ? std::optional(*input.recovery) : std::nullopt;
    const int web_search_mode =
        provider::decide_web_search_mode(input.web_search_toggle, input.user_request, recovery);
    // With a workspace tool context the run is the workspace tool loop;
    // without one it is one completion without tools.
    if (input.workspace_tool_context) return run_agent_tool_loop(context, input, web_search_mode);
    provider::ModelTurnRequest request = model_turn_request(context, input);
    request.web_search_wanted = web_search_mode == provider::kWebSearchModeSearch;
    request.tool_mode = provider::kToolModeNone;
    return provider::run_plain_completion(request);
}

}  // namespace brackwen::turn
