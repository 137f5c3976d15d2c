#include "agent/loop/tool_batch.h"

#include "agent/loop/batch_checks.h"
#include "agent/loop/loop_events.h"
#include "agent/loop/loop_text.h"
#include "agent/loop/runtime_records.h"
#include "agent/loop/text_tool_replies.h"
#include "agent/tools/image_file.h"
#include "base/debug_log.h"
#include "base/unicode.h"

namespace brackwen::loop {
namespace {

Json action_value(const protocol::WorkspaceToolCall& call) {
    return Json{{"arguments", call.arguments}, {"name", call.name}};
}

}  // namespace

Status execute_native_tool_calls(LoopState& state, const std::vector<protocol::WorkspaceToolCall>& calls,
                                 RuntimeRequestSource source, const std::optional<std::string>& reasoning,
                                 std::vector<Json> reasoning_blocks) {
    Json actions = Json::array();
    for (const auto& call : calls)
        actions.push_back(action_value(call));
    auto fingerprint = compute_loop_fingerprint(Json{{"actions", actions}, {"kind", "workspace_tools"}});
    if (!fingerprint) return fingerprint.error();

    std::vector<std::string> labels;
    labels.reserve(calls.size());
    for (const auto& call : calls)
        labels.push_back(sanitize_identifier(call.name));

    if (!state.trajectory.empty() && !trajectory_entry_complete(state.trajectory.back())) {
        return make_error(std::string(kTrajectoryInvariantError));
    }
    auto action_key = tools::serialize_workspace_tool_calls(calls);
    if (!action_key) return action_key.error();

    Json call_values = Json::array();
    for (const auto& call : calls)
        call_values.push_back(workspace_tool_call_value(call));
    Json request;
    if (source == RuntimeRequestSource::ProviderNativeToolCall && calls.size() == 1) {
        const auto& call = calls.front();
        request = Json{{"arguments", call.arguments},
                       {"id", call.id ? Json(*call.id) : Json(nullptr)},
                       {"requestSource", "provider_native_tool_call"},
                       {"toolName", call.name},
                       {"type", "provider-native-workspace-tool"}};
    } else if (source == RuntimeRequestSource::ProviderNativeToolCall) {
        request = Json{{"requestSource", "provider_native_tool_call"},
                       {"toolCalls", call_values},
                       {"type", "provider-native-workspace-tools"}};
    } else {
        request = Json{{"calls", call_values},
                       {"requestSource", runtime_request_source_name(source)},
                       {"type", "runtime-workspace-tool-batch"}};
    }

    WorkspaceToolBatchEntry entry;
    entry.action_key = std::move(*action_key);
    entry.call_action_keys = tools::workspace_tool_action_keys(calls);
    entry.reasoning_content = reasoning;
    entry.request = std::move(request);
    entry.request_source = source;
    entry.reasoning_blocks = std::move(reasoning_blocks);
    state.trajectory.emplace_back(std::move(entry));
    state.guard.pending_action = PendingLoopAction{std::move(*fingerprint), std::move(labels)};
    if (!calls.empty()) state.guard.workspace_results_seen = true;
    return ok_status();
}

bool is_legacy_text_tool_request(std::string_view text) {
    const std::string lower = ascii_lower(text);
    const bool has_keys =
        text.find("\"calls\"") != std::string_view::npos && text.find("\"name\"") != std::string_view::npos;
    if (lower.find("[brackwen assistant workspace tool action request - already executed]") !=
        std::string::npos) {
        return true;
    }
    if (lower.find("```brackwen-tool") != std::string::npos ||
        lower.find("<brackwen-tool") != std::string::npos ||
        lower.find("</brackwen-tool>") != std::string::npos) {
        return true;
    }
    const auto lead_trimmed = trim_white_space(text);
    if (lead_trimmed.starts_with("{") && has_keys) return true;
    return lower.find("brackwen-tool") != std::string::npos && has_keys;
}

NativeReplyAction handle_native_tool_parse_failure(const provider::ProviderTurnResponse& reply, std::string_view assistant_text,
                                                   std::string_view session_id, std::string_view message_id) {
    if (reply.native_subagent_requests) return reply_action::SubagentRequest{*reply.native_subagent_requests};
    if (reply.native_action_error) {
        write_debug_log("ERROR", "Provider native workspace tool request parse failed session=" +
                                     std::string(session_id) + " message=" + std::string(message_id) +
                                     " error=" + *reply.native_action_error +
                                     " assistantPreview=" + build_assistant_preview(assistant_text));
        const std::string error =
            "Provider native workspace tool request parse failed: " + *reply.native_action_error;
        auto result = synthetic_tool_result(
            "workspace-tool-parse-error", "brackwen_tool_parse", error, "provider_native_tool_call",
            assistant_text,
            "The previous assistant output contained an invalid provider-native Brackwen action. Inspect assistantOutput, request exactly one supported action kind with valid native arguments, or explain the blocker to the user.");
        result.text = "Workspace tool request parse failed: " + error;
        return reply_action::SyntheticResults{{std::move(result)}};
    }
    if (reply.native_tool_calls) return reply_action::ToolCalls{*reply.native_tool_calls};
    if (is_legacy_text_tool_request(assistant_text)) {
        write_debug_log("ERROR", "Unsupported text workspace tool protocol ignored session=" +
                                     std::string(session_id) + " message=" + std::string(message_id) +
                                     " assistantPreview=" + build_assistant_preview(assistant_text));
        return reply_action::SyntheticResults{{reject_text_tool_protocol(assistant_text)}};
    }
    return reply_action::Nothing{};
}

NativeReplyOutcome route_native_reply(NativeReplyAction action, const std::optional<std::string>& reasoning,
                                      LoopState& state, LoopEventSink& events, std::string_view session_id,
                                      std::string_view message_id) {
    if (std::holds_alternative<reply_action::Nothing>(action)) return reply_outcome::NoAction{};
    if (auto* subagents = std::get_if<reply_action::SubagentRequest>(&action)) {
        return reply_outcome::SubagentRequest{std::move(subagents->tasks), reasoning};
    }
    if (auto* calls = std::get_if<reply_action::ToolCalls>(&action)) {
        return reply_outcome::ToolCalls{std::move(calls->calls), RuntimeRequestSource::ProviderNativeToolCall,
                                        reasoning};
    }
    auto& synthetic = std::get<reply_action::SyntheticResults>(action);
    for (const auto& result : synthetic.results)
        events.recovered_result(session_id, message_id, result);
    if (auto stop = check_tool_failure_repetition(state, synthetic.results, false)) {
        block_on_loop_stagnation(events, session_id, message_id, *stop);
        return reply_outcome::Stop{std::move(*stop)};
    }
    return reply_outcome::ContinueLoop{};
}

void attach_tool_result_images(std::vector<protocol::AiImageAttachment>& images,
                               const std::vector<tools::WorkspaceToolCallResult>& results) {
    for (const auto& result : results)
        tools::collect_tool_image_attachments(result.result, images);
}

}  // namespace brackwen::loop
