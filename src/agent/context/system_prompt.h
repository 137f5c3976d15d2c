#pragma once

#include <string>

#include "agent/prompt_defaults/embedded_prompts.h"
#include "agent/provider/settings_resolution.h"
#include "agent/tools/tool_context.h"
#include "base/result.h"

namespace brackwen::context {

// The system prompt of one turn: the mode prompt, the user's rule channels,
// the runtime history facts and, with a workspace tool context, the
// capabilities section, then the web search paragraphs. Fails with the
// message of the rules reading or of the user directory; no partial prompt.
// Keeps no state, so it may run on any thread (subagents build theirs).
Result<std::string> build_agent_system_prompt(protocol::AgentMode mode, const tools::WorkspaceToolContext* tool_context,
                                              const provider::ResolvedProviderConfig& provider,
                                              bool provider_web_search);

// The fixed texts, for the tests that pin their lengths.
std::string_view scenario_rule_routing_text();
std::string_view runtime_history_facts_text();

}  // namespace brackwen::context
