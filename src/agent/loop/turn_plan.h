#pragma once

// The plan of one agent run: the chat request's parts, taken over once from
// the request when the send task normalises it, and what the turn
// preparation makes of them before the first model request (the resolved
// provider settings, the texts the model sees, the workspace tool context,
// the flags that steer the loop). The plan owns all of it. The run, the tool
// loop and every model turn read the plan by reference, so neither the
// request's parts nor the system prompt and the images are copied again.
// The record sits below the turn so that the loop can read it; the turn's
// preparation fills it.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/provider/model_turn.h"
#include "agent/provider/provider_settings.h"
#include "agent/tools/tool_context.h"
#include "protocol/agent_mode.h"
#include "protocol/context_payload.h"
#include "protocol/exchange.h"
#include "protocol/history.h"
#include "protocol/provider_config.h"

namespace brackwen::loop {

struct TurnPlan {
    // ---- the request's parts ----
    // As received; the emitter trims it.
    std::optional<std::string> stream_id;
    std::string session_id;
    std::string message_id;
    // The user's message as sent.
    std::string message;
    // The request's images, image references already attached.
    std::vector<protocol::AiImageAttachment> images;
    std::vector<protocol::AiConversationHistoryMessage> history;
    protocol::AiProviderConfig config;
    // The editor context payload; image references are gone from it.
    protocol::AiContextPayload context;
    bool english = false;
    protocol::AgentMode mode = protocol::AgentMode::Agent;

    // ---- prepared ----
    provider::ProviderSettings provider;
    // From `subagentConfig`, else a copy of `provider`.
    provider::ProviderSettings subagent_provider;
    // The message with the slash-command block folded in: the opening prompt,
    // and the request quoted where a repair repeats it.
    std::string user_message;
    std::string editor_context;
    std::string system_prompt;
    // The editor context when it is not blank.
    std::optional<std::string> context_summary;
    // Absent when the request has no usable workspace folder: the run is then
    // one plain completion without tools.
    std::optional<tools::WorkspaceToolContext> workspace_tool_context;
    bool needs_action = false;
    bool action_request = false;
    bool agent_mode = false;
    bool subagent_selection = false;
    bool web_search_selection = false;
    // A subagent's run never searches on its own.
    bool web_search_off = false;

    // The calls the user approved in the interrupted run, run first.
    std::span<const protocol::WorkspaceToolCall> approved_pending_calls() const {
        return context.pending_approved_workspace_tool_calls;
    }
    // The report of an interrupted run, or null.
    const protocol::AiRuntimeRecoveryContext* recovery() const {
        return context.runtime_recovery ? &*context.runtime_recovery : nullptr;
    }
    // The run's web-search toggle: off, requested by the slash command, or
    // automatic.
    int web_search_toggle() const {
        if (web_search_off) return provider::kWebSearchOff;
        return web_search_selection ? provider::kWebSearchRequested : provider::kWebSearchAutomatic;
    }
};

}  // namespace brackwen::loop
