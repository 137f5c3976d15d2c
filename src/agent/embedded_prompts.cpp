#include "agent/embedded_prompts.h"

// The texts are the files agent.md, ask.md and plan.md beside the prompt
// synchronisation, turned into character arrays when the program is built.
#include "agent/embedded_prompt_bytes.h"

namespace brackwen::agent {
namespace {

constexpr std::string_view AGENT_PROMPT(k_agent_prompt_bytes, k_agent_prompt_size);
constexpr std::string_view ASK_PROMPT(k_ask_prompt_bytes, k_ask_prompt_size);
constexpr std::string_view PLAN_PROMPT(k_plan_prompt_bytes, k_plan_prompt_size);

}  // namespace

const std::array<EmbeddedPromptDefault, 3> EMBEDDED_PROMPT_DEFAULTS = {{
    {"agent.md", AGENT_PROMPT},
    {"ask.md", ASK_PROMPT},
    {"plan.md", PLAN_PROMPT},
}};

std::string_view agent_mode_prompt_file_name(AgentMode mode) {
    switch (mode) {
        case AgentMode::Ask:
            return "ask.md";
        case AgentMode::Plan:
            return "plan.md";
        case AgentMode::Agent:
            break;
    }
    return "agent.md";
}

std::string_view embedded_agent_mode_prompt(AgentMode mode) {
    switch (mode) {
        case AgentMode::Ask:
            return ASK_PROMPT;
        case AgentMode::Plan:
            return PLAN_PROMPT;
        case AgentMode::Agent:
            break;
    }
    return AGENT_PROMPT;
}

}  // namespace brackwen::agent
