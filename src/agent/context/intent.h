#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/context_payload.h"

namespace brackwen::context {

// Whether a message (English or Simplified Chinese) asks the agent to act on
// the workspace, by a lexical reading: the text is split into clauses and an
// action verb counts unless it is negated, asked as a question, part of an
// explanation request or a question about a status.
bool analyze_user_message_intent(std::string_view text);

// The action test of a turn: always false outside Agent mode; a selected
// workspace or user skill command is examined together with the message;
// built-in commands add nothing.
bool requires_workspace_action(std::string_view message,
                               const std::vector<protocol::AiSlashCommandSelection>& slash_commands,
                               bool agent_mode);

// The part of a text after the end of its last contrast word ("but",
// "however", "但是" ...); the whole text when there is none.
std::string_view text_after_last_contrast(std::string_view text);

}  // namespace brackwen::context
