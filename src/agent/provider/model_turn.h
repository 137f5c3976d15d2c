#pragma once

// One model turn as the tool loop, the provider and the dialect body
// builders all see it: a view. Nothing here is owned; the texts, images and
// history stay with whoever made the turn (the run's plan for what is fixed,
// the loop's own locals for what changes from one model turn to the next),
// and they outlive the model turn.

#include <cstdint>
#include <span>
#include <string_view>

#include "agent/provider/provider_settings.h"
#include "base/cancel.h"
#include "protocol/context_payload.h"
#include "protocol/history.h"
#include "protocol/plugin_items.h"

namespace brackwen::events {
class AiStreamEmitter;
}

namespace brackwen::provider {

struct ProviderExchangeOptions;

// Tool modes of a model turn.
enum class ToolMode : std::uint8_t { automatic, required, none };

// Web-search toggle of a request.
inline constexpr int kWebSearchAutomatic = 0;
inline constexpr int kWebSearchRequested = 1;
inline constexpr int kWebSearchOff = 2;

struct ModelTurnRequest {
    const ProviderSettings* settings = nullptr;
    // What the request presents as the user's request for this model turn.
    std::string_view prompt_text;
    std::span<const protocol::AiImageAttachment> images;
    std::span<const protocol::AiConversationHistoryMessage> history;
    std::string_view editor_context;
    std::string_view system_prompt;
    bool english = false;
    events::AiStreamEmitter* emitter = nullptr;
    std::string_view session_id;
    std::string_view message_id;
    int web_search_toggle = kWebSearchAutomatic;
    // The user's own message of the turn.
    std::string_view user_request_text;
    bool web_search_wanted = false;
    ToolMode tool_mode = ToolMode::none;
    bool editing_tools = false;
    bool web_search_tool = false;
    bool subagent_tool = false;
    std::span<const protocol::PluginAgentTool> plugin_tools;
    CancellationToken cancel;
    // The exchange's fixed values and the dialect table; the defaults when
    // null.
    const ProviderExchangeOptions* provider_options = nullptr;
};

}  // namespace brackwen::provider
