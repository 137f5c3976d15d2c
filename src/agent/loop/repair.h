#pragma once

// The prompts of repair turns: the original request followed by a pointed
// instruction that quotes the previous reply.

#include <string>
#include <string_view>

namespace brackwen::loop {

inline constexpr std::size_t kRepairQuoteChars = 1200;
inline constexpr std::string_view kRepairQuoteSuffix = "\n...(truncated)";

// The reply trimmed, cut to 1200 characters, and the suffix when cut.
std::string quoted_reply(std::string_view reply);

// "Original user request:\n<trimmed request>\n\n<instruction>", or the
// instruction alone when the request is blank.
std::string compose_repair_request(std::string_view user_request, std::string_view instruction);

// Asks for the provider-native tool call the reply only described.
std::string build_followup_repair_prompt(std::string_view user_request, std::string_view reply);
// Asks for the capability blocker when native tools are not available.
std::string build_action_omission_repair_prompt(std::string_view user_request, std::string_view reply);

inline constexpr std::string_view kSubagentRequiredRepairHead =
    "The previous assistant response did not call Brackwen subagents even though the user selected subagents for this request.\n"
    "Call the registered provider-native `delegate_subagents` tool now with 1 to 4 independent, self-contained tasks, or state the concrete blocker that makes useful subagent delegation impossible.\n"
    "Do not write a Markdown fenced, XML-tagged, bare JSON, or other text brackwen-subagents request.\n"
    "Do not give a final answer before satisfying this requirement or stating the blocker.\n\n"
    "Previous assistant response:\n";

inline constexpr std::string_view kCorrectableFailureRepairHead =
    "The previous workspace tool results included a correctable tool-call failure, but the previous assistant response did not request a corrected tool call.\n"
    "Review the correction object in Workspace tool results. If the original request still needs that data or action, request the corrected workspace tool call using provider-native tools when they are available. Do not ask the user for permission merely because a previous tool call used the wrong command, path, or schema. If it is truly impossible, state the concrete blocker.\n"
    "Do not write a Markdown fenced, XML-tagged, bare JSON, or other text brackwen-tool request. Do not answer with another plan or promise while the corrected tool call is still needed.\n\n"
    "Previous assistant response:\n";

inline constexpr std::string_view kSubagentFollowupInstruction =
    "Subagent investigation is complete, but the original request still requires the main Agent to act. Request a provider-native Brackwen workspace tool now, or state the concrete runtime blocker. Do not delegate more subagents or claim the implementation is complete without a main workspace action.";

inline constexpr std::string_view kTextOnlyBlockerInstruction =
    "Provider-native workspace tools are not available in this turn, and Brackwen does not execute Markdown fenced or text brackwen-tool requests. This Agent request requires local workspace action before a final answer, so state this provider/tool capability blocker clearly. Do not answer with another plan, promise, or text tool request.";

}  // namespace brackwen::loop
