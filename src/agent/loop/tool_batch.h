#pragma once

// A model turn's native actions: classification of the reply, recording of a
// batch of tool calls in the trajectory and the guard before it runs, the
// routing of runtime-made refusals, and the pictures tool results pass on to
// the next model request.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/loop/loop_state.h"
#include "agent/provider/provider_request.h"
#include "agent/tools/tool_dispatcher.h"
#include "protocol/context_payload.h"
#include "protocol/exchange.h"

namespace brackwen::loop {

class LoopEventSink;

namespace reply_action {
struct SubagentRequest {
    std::vector<protocol::NativeSubagentTaskRequest> tasks;
};
struct ToolCalls {
    std::vector<protocol::WorkspaceToolCall> calls;
};
struct SyntheticResults {
    std::vector<tools::WorkspaceToolCallResult> results;
};
struct Nothing {};
}  // namespace reply_action

using NativeReplyAction = std::variant<reply_action::SubagentRequest, reply_action::ToolCalls,
                                       reply_action::SyntheticResults, reply_action::Nothing>;

namespace reply_outcome {
struct NoAction {};
struct ContinueLoop {};
struct Stop {
    Error failure;
};
struct SubagentRequest {
    std::vector<protocol::NativeSubagentTaskRequest> tasks;
    std::optional<std::string> reasoning;
};
struct ToolCalls {
    std::vector<protocol::WorkspaceToolCall> calls;
    RuntimeRequestSource source = RuntimeRequestSource::ProviderNativeToolCall;
    std::optional<std::string> reasoning;
};
}  // namespace reply_outcome

using NativeReplyOutcome =
    std::variant<reply_outcome::NoAction, reply_outcome::ContinueLoop, reply_outcome::Stop,
                 reply_outcome::SubagentRequest, reply_outcome::ToolCalls>;

// Records a batch of calls before it runs; a failure leaves the state as it
// was.
Status execute_native_tool_calls(LoopState& state, const std::vector<protocol::WorkspaceToolCall>& calls,
                                 RuntimeRequestSource source, const std::optional<std::string>& reasoning,
                                 std::vector<Json> reasoning_blocks = {});

// True when the text holds a request in the retired text tool protocol.
bool is_legacy_text_tool_request(std::string_view text);

NativeReplyAction handle_native_tool_parse_failure(const provider::ProviderTurnResponse& reply,
                                                   std::string_view assistant_text,
                                                   std::string_view session_id, std::string_view message_id);

NativeReplyOutcome route_native_reply(NativeReplyAction action, const std::optional<std::string>& reasoning,
                                      LoopState& state, LoopEventSink& events, std::string_view session_id,
                                      std::string_view message_id);

// Appends the pictures of the results that are not yet in the list (by data
// URL).
void attach_tool_result_images(std::vector<protocol::AiImageAttachment>& images,
                               const std::vector<tools::WorkspaceToolCallResult>& results);

}  // namespace brackwen::loop
