#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/provider/model_turn.h"

namespace brackwen::loop {

// A model turn as the loop asked for it, copied out of the view the runner
// gets (the view points at the loop's own texts, which the next turn reuses).
struct RecordedTurn {
    std::string prompt;
    std::vector<protocol::AiImageAttachment> images;
    std::vector<protocol::AiConversationHistoryMessage> history;
    std::string context;
    std::uint8_t web_search_toggle = 0;
    bool web_search_wanted = false;
    provider::ToolMode tool_mode = provider::ToolMode::none;
    bool editing_tools = false;
    bool web_search_tool = false;
    bool subagent_tool = false;

    explicit RecordedTurn(const provider::ModelTurnRequest& turn)
        : prompt(turn.prompt_text),
          images(turn.images.begin(), turn.images.end()),
          history(turn.history.begin(), turn.history.end()),
          context(turn.editor_context),
          web_search_toggle(static_cast<std::uint8_t>(turn.web_search_toggle)),
          web_search_wanted(turn.web_search_wanted),
          tool_mode(turn.tool_mode),
          editing_tools(turn.editing_tools),
          web_search_tool(turn.web_search_tool),
          subagent_tool(turn.subagent_tool) {}
};

}  // namespace brackwen::loop
