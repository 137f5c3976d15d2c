#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace brackwen::agent {

// The three agent modes; the numeric values are the mode byte used across the agent.
enum class AgentMode : std::uint8_t { Ask = 0, Agent = 1, Plan = 2 };

// One built-in mode prompt: the file name it has in the user's `agents` folder
// and its Markdown text (ASCII, LF line ends, one final LF).
struct EmbeddedPromptDefault {
    std::string_view file_name;
    std::string_view content;
};

// The built-in prompts in processing order: agent.md, ask.md, plan.md. Any
// change of wording is a new default for the prompt synchronisation, which
// recognises defaults by the hash of these bytes.
extern const std::array<EmbeddedPromptDefault, 3> EMBEDDED_PROMPT_DEFAULTS;

// "agent.md", "ask.md" or "plan.md".
std::string_view agent_mode_prompt_file_name(AgentMode mode);

// The built-in text of a mode.
std::string_view embedded_agent_mode_prompt(AgentMode mode);

}  // namespace brackwen::agent
