#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "protocol/agent_mode.h"

namespace brackwen::prompt_defaults {


// One built-in mode prompt: the file name it has in the user's `agents` folder
// and its Markdown text (ASCII, LF line ends, one final LF).
struct EmbeddedPromptDefault {
    std::string_view file_name;
    std::string_view content;
    // SHA-256 of `content` in lower-case hexadecimal, taken when the program
    // is built.
    std::string_view sha256;
};

// The built-in prompts in processing order: agent.md, ask.md, plan.md. Any
// change of wording is a new default for the prompt synchronisation, which
// recognises defaults by the hash of these bytes.
extern const std::array<EmbeddedPromptDefault, 3> EMBEDDED_PROMPT_DEFAULTS;

// "agent.md", "ask.md" or "plan.md".
std::string_view agent_mode_prompt_file_name(protocol::AgentMode mode);

// The built-in text of a mode.
std::string_view embedded_agent_mode_prompt(protocol::AgentMode mode);

}  // namespace brackwen::prompt_defaults
