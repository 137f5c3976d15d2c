/*
 * Wraps the generated character arrays in string views and serves them in two ways: as a table
 * with file names and hashes for walking through the defaults, and by mode through two lookups
 * that return the file name or the text. Nothing is copied.
 */
#include "agent/prompt_defaults/embedded_prompts.h"

// The texts are the files agent.md, ask.md and plan.md beside the prompt
// synchronisation, turned into character arrays when the program is built.
#include "agent/prompt_defaults/embedded_prompt_bytes.h"

namespace brackwen::prompt_defaults {
namespace {

// The view takes its length from the generated size, so it does not depend on a terminating zero.
constexpr std::string_view AGENT_PROMPT(k_agent_prompt_bytes, k_agent_prompt_size);
constexpr std::string_view ASK_PROMPT(k_ask_prompt_bytes, k_ask_prompt_size);
constexpr std::string_view PLAN_PROMPT(k_plan_prompt_bytes, k_plan_prompt_size);

}  // namespace

const std::array<EmbeddedPromptDefault, 3> EMBEDDED_PROMPT_DEFAULTS = {{
    {"agent.md", AGENT_PROMPT, k_agent_prompt_sha256},
    {"ask.md", ASK_PROMPT, k_ask_prompt_sha256},
    {"plan.md", PLAN_PROMPT, k_plan_prompt_sha256},
}};

// The names must agree with those in the table above.
std::string_view agent_mode_prompt_file_name(protocol::AgentMode mode) {
    switch (mode) {
        case protocol::AgentMode::Ask:
            return "ask.md";
        case protocol::AgentMode::Plan:
            return "plan.md";
        // Agent leaves the switch and shares the final return, which also covers a value outside
        // the enumeration.
        case protocol::AgentMode::Agent:
            break;
    }
    return "agent.md";
}

std::string_view embedded_agent_mode_prompt(protocol::AgentMode mode) {
    switch (mode) {
        case protocol::AgentMode::Ask:
            return ASK_PROMPT;
        case protocol::AgentMode::Plan:
            return PLAN_PROMPT;
        case protocol::AgentMode::Agent:
            break;
    }
    return AGENT_PROMPT;
}

}  // namespace brackwen::prompt_defaults
