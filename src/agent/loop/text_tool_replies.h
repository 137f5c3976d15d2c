#pragma once

// Requests written in the retired text protocol (a fenced or tagged
// brackwen-tool / brackwen-subagents block, or bare JSON) are never executed:
// the model receives a refusal result on its next turn instead.

#include <optional>
#include <string>
#include <string_view>

#include "agent/loop/loop_state.h"
#include "agent/provider/reply_scan.h"
#include "agent/tools/tool_results.h"

namespace brackwen::loop {

class LoopEventSink;

inline constexpr std::string_view kToolProtocolMessage =
    "The model returned a Markdown or text Brackwen tool request. Brackwen no longer executes that protocol; use provider-native workspace tools or switch models.";
inline constexpr std::string_view kToolProtocolInstruction =
    "Brackwen no longer executes Markdown fenced, XML-tagged, bare JSON, or other text brackwen-tool requests. Use provider-native workspace tools only. If native workspace tools are unavailable for this provider/model, state the concrete provider/tool capability blocker or switch models.";
inline constexpr std::string_view kSubagentProtocolMessage =
    "The model returned a Markdown or text Brackwen subagent request. Brackwen no longer executes that protocol; use a native subagent transport when available or continue without subagents.";
inline constexpr std::string_view kSubagentProtocolInstruction =
    "Brackwen no longer executes Markdown fenced, XML-tagged, bare JSON, or other text brackwen-subagents requests. Continue without subagents, use provider-native workspace tools if local actions are needed, or state the concrete blocker.";

// A refusal the runtime makes in place of an action: ok false, the payload
// {assistantOutput, assistantOutputTruncated: false, error, instruction,
// requestSource}.
tools::WorkspaceToolCallResult synthetic_tool_result(std::string id_prefix, std::string name,
                                                     std::string error, std::string_view request_source,
                                                     std::string_view reply, std::string_view instruction);

// The legacy text subagent request test is the model turn's scanner.
using provider::find_legacy_subagent_request;

tools::WorkspaceToolCallResult reject_text_tool_protocol(std::string_view reply);

// Logs, reports and checks the refusal of a text subagent request; returns
// the stop text when the run must end.
std::optional<Error> reject_text_subagent_protocol(std::string_view reply, LoopState& state,
                                                   LoopEventSink& events, std::string_view session_id,
                                                   std::string_view message_id);

}  // namespace brackwen::loop
