#pragma once

// The slash commands the agent panel offers: the built-in ones, then one per
// workspace skill and one per user skill. Computed afresh on every call.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/command_replies.h"
#include "protocol/context_payload.h"

namespace brackwen::context {

// The five built-ins (web-search, subagent, init, compact, create-skill),
// then the skills of the workspace's `.ai/skills` (when `workspace_path` is
// given and not blank once trimmed), then the user skills. Texts are English
// when `english` is set, else Simplified Chinese where they differ.
std::vector<protocol::AiSlashCommandSelection> builtin_slash_commands(
    std::optional<std::string_view> workspace_path, bool english);

// The reply of `ai_list_slash_commands`: English exactly for the locales "en"
// and "en-US", Chinese for any other locale and for none. Never fails.
protocol::SlashCommandList ai_list_slash_commands(const std::optional<std::string>& workspace_path,
                                                  const std::optional<std::string>& locale);

}  // namespace brackwen::context
