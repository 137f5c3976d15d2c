#include "agent/loop/text_tool_replies.h"

#include "agent/loop/batch_checks.h"
#include "agent/loop/loop_events.h"
#include "agent/loop/loop_text.h"
#include "agent/loop/runtime_records.h"
#include "base/clock.h"
#include "base/debug_log.h"
#include "base/unicode.h"

namespace brackwen::loop {

tools::WorkspaceToolCallResult synthetic_tool_result(std::string id_prefix, std::string name,
                                                     std::string error, std::string_view request_source,
                                                     std::string_view reply, std::string_view instruction) {
    tools::WorkspaceToolCallResult result;
    result.id = std::move(id_prefix) + "-" + std::to_string(unix_now_ms());
    result.name = std::move(name);
    result.text = error;
    result.ok = false;
    result.result = Json{{"assistantOutput", std::string(reply)},
                         {"assistantOutputTruncated", false},
                         {"error", std::move(error)},
                         {"instruction", std::string(instruction)},
                         {"requestSource", std::string(request_source)}};
    return result;
}

tools::WorkspaceToolCallResult reject_text_tool_protocol(std::string_view reply) {
    return synthetic_tool_result("workspace-tool-text-protocol-unsupported",
                                 "brackwen_tool_text_protocol_unsupported", std::string(kToolProtocolMessage),
                                 "unsupported_text_tool_protocol", reply, kToolProtocolInstruction);
}

std::optional<Error> reject_text_subagent_protocol(std::string_view reply, LoopState& state,
                                                   LoopEventSink& events, std::string_view session_id,
                                                   std::string_view message_id) {
    write_debug_log("ERROR", "Unsupported text subagent protocol ignored session=" + std::string(session_id) +
                                 " message=" + std::string(message_id) +
                                 " assistantPreview=" + build_assistant_preview(reply));
    const auto result = synthetic_tool_result(
        "subagent-text-protocol-unsupported", "brackwen_subagent_text_protocol_unsupported",
        std::string(kSubagentProtocolMessage), "unsupported_text_subagent_protocol", reply,
        kSubagentProtocolInstruction);
    events.recovered_result(session_id, message_id, result);
    auto stop = check_tool_failure_repetition(state, {result}, false);
    if (stop) block_on_loop_stagnation(events, session_id, message_id, *stop);
    return stop;
}

}  // namespace brackwen::loop
