#include "agent/loop/trajectory.h"

#include <algorithm>

#include "protocol/exchange.h"
#include "agent/loop/runtime_records.h"
#include "base/hash.h"
#include "base/unicode.h"

namespace brackwen::loop {
namespace {

Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

std::optional<std::string> source_text(const std::optional<RuntimeRequestSource>& source) {
    if (!source) return std::nullopt;
    return std::string(runtime_request_source_name(*source));
}

Json request_item(const WorkspaceToolBatchEntry& batch, const protocol::WorkspaceToolCall& call) {
    if (batch.request_source == RuntimeRequestSource::ProviderNativeToolCall) {
        return Json{{"arguments", call.arguments},
                    {"id", optional_text(call.id)},
                    {"requestSource", "provider_native_tool_call"},
                    {"toolName", call.name},
                    {"type", "provider-native-workspace-tool"}};
    }
    return Json{{"calls", Json::array({workspace_tool_call_value(call)})},
                {"requestSource", optional_text(source_text(batch.request_source))},
                {"type", "runtime-workspace-tool-batch"}};
}

protocol::AiConversationHistoryMessage user_message(std::string content,
                                                    std::optional<protocol::AiRuntimeHistoryEntry> runtime) {
    protocol::AiConversationHistoryMessage message;
    message.role = "user";
    message.content = std::move(content);
    message.runtime = std::move(runtime);
    return message;
}

}  // namespace

const char* runtime_request_source_name(RuntimeRequestSource source) {
    switch (source) {
        case RuntimeRequestSource::ProviderNativeToolCall:
            return "provider_native_tool_call";
        case RuntimeRequestSource::PendingApprovalContinuation:
            return "pending_approval_continuation";
        case RuntimeRequestSource::UnsupportedTextToolProtocol:
            return "unsupported_text_tool_protocol";
        case RuntimeRequestSource::UnsupportedTextSubagentProtocol:
            return "unsupported_text_subagent_protocol";
    }
    return "provider_native_tool_call";
}

bool trajectory_entry_complete(const RuntimeTrajectoryEntry& entry) {
    return std::visit([](const auto& e) { return !e.results.empty(); }, entry);
}

bool trajectory_has_results(const std::vector<RuntimeTrajectoryEntry>& trajectory) {
    for (const auto& entry : trajectory) {
        if (trajectory_entry_complete(entry)) return true;
    }
    return false;
}

std::string runtime_tool_call_hash(const protocol::WorkspaceToolCall& call,
                                   const std::optional<std::string>& action_key) {
    if (action_key) return fnv1a_64_hex(*action_key);
    return fnv1a_64_hex(call.name + ":" + compact_json(call.arguments));
}

std::string runtime_tool_call_hash(const protocol::WorkspaceToolCall& call) {
    return runtime_tool_call_hash(call, tools::workspace_tool_action_key(call));
}

std::string runtime_tool_call_id(const protocol::WorkspaceToolCall& call, std::uint64_t ordinal) {
    return "brackwen_ws_" + runtime_tool_call_hash(call) + "_" + std::to_string(ordinal);
}

std::string runtime_subagent_call_id(const std::optional<std::string>& action_key, std::uint64_t ordinal) {
    const std::string_view input = action_key ? std::string_view(*action_key) : "runtime-subagent-request";
    return "brackwen_sub_" + fnv1a_64_hex(input) + "_" + std::to_string(ordinal);
}

Json workspace_tool_call_value(const protocol::WorkspaceToolCall& call) {
    return Json{{"arguments", call.arguments}, {"id", optional_text(call.id)}, {"name", call.name}};
}

std::vector<protocol::WorkspaceToolCall> collect_workspace_tool_calls(const Json& elements) {
    std::vector<protocol::WorkspaceToolCall> calls;
    if (!elements.is_array()) return calls;
    for (const auto& element : elements) {
        if (auto read = protocol::workspace_tool_call_from_value(element)) calls.push_back(std::move(*read));
    }
    return calls;
}

std::vector<protocol::WorkspaceToolCall> recorded_request_calls(const Json& request) {
    if (!request.is_object()) return {};
    if (const auto it = request.find("calls"); it != request.end() && it->is_array()) {
        return collect_workspace_tool_calls(*it);
    }
    if (const auto it = request.find("toolCalls"); it != request.end() && it->is_array()) {
        return collect_workspace_tool_calls(*it);
    }
    if (const auto it = request.find("toolName"); it != request.end() && it->is_string()) {
        protocol::WorkspaceToolCall call;
        call.name = it->get<std::string>();
        if (const auto id = request.find("id"); id != request.end() && id->is_string()) {
            call.id = id->get<std::string>();
        }
        const auto arguments = request.find("arguments");
        call.arguments = arguments != request.end() ? *arguments : Json::object();
        return {std::move(call)};
    }
    return {};
}

Json workspace_tool_record(const WorkspaceToolBatchEntry& batch, std::vector<Json> results, bool single) {
    Json record = Json::object();
    record["actionKey"] = optional_text(batch.action_key);
    record["instruction"] = single ? kToolResultInstruction : kToolResultsInstruction;
    record["invariant"] = kToolInvariant;
    record["kind"] = "workspace_tool";
    record["requestSource"] = optional_text(source_text(batch.request_source));
    record["schema"] = kTrajectorySchema;
    record["toolResults"] = Json(std::move(results));
    return record;
}

Json subagent_record(const SubagentBatchEntry& batch) {
    Json record = Json::object();
    record["actionKey"] = optional_text(batch.action_key);
    record["instruction"] = kSubagentResultsInstruction;
    record["invariant"] = kSubagentInvariant;
    record["kind"] = "subagents";
    record["requestSource"] = "provider_native_tool_call";
    record["schema"] = kTrajectorySchema;
    record["subagentResults"] = Json(batch.results);
    return record;
}

std::string format_runtime_tool_results_text(const Json& record) {
    return "[Brackwen runtime tool results]\n" + pretty_json(record);
}

protocol::AiConversationHistoryMessage build_runtime_action_request_message(
    std::string_view label, const Json& value, std::optional<protocol::AiRuntimeHistoryEntry> runtime) {
    protocol::AiConversationHistoryMessage message;
    message.role = "assistant";
    message.content = "[Brackwen runtime " + std::string(label) + "]\n" + pretty_json(value);
    message.runtime = std::move(runtime);
    return message;
}

std::vector<protocol::AiConversationHistoryMessage> build_runtime_tool_results_message(
    const WorkspaceToolBatchEntry& batch, std::uint64_t& ordinal) {
    std::vector<protocol::AiConversationHistoryMessage> messages;
    const auto calls = recorded_request_calls(batch.request);
    if (calls.empty()) {
        messages.push_back(build_runtime_action_request_message("workspace tool action request",
                                                                batch.request, std::nullopt));
        if (!batch.results.empty()) {
            messages.push_back(user_message(
                format_runtime_tool_results_text(workspace_tool_record(batch, batch.results, false)),
                std::nullopt));
        }
        return messages;
    }
    const auto source = source_text(batch.request_source);
    // Every call carries the thinking blocks of the response that made it:
    // services that think refuse a replayed call without them.
    const std::vector<Json>& thinking_blocks = batch.reasoning_blocks;
    // The keys recorded with the calls, when they are the calls shown here.
    const bool keys_kept = batch.call_action_keys.size() == calls.size();
    for (std::size_t j = 0; j < calls.size(); ++j) {
        const auto& call = calls[j];
        const std::string id = "brackwen_ws_" +
                               runtime_tool_call_hash(call, keys_kept ? batch.call_action_keys[j]
                                                                      : tools::workspace_tool_action_key(call)) +
                               "_" + std::to_string(++ordinal);
        protocol::WorkspaceToolRequestEntry request;
        request.tool_call_id = id;
        request.tool_name = call.name;
        request.arguments = call.arguments;
        request.request_source = source;
        request.reasoning_content = batch.reasoning_content;
        request.provider_thinking_blocks = thinking_blocks;
        messages.push_back(build_runtime_action_request_message("workspace tool action request",
                                                                request_item(batch, call), request));
        if (j < batch.results.size()) {
            protocol::WorkspaceToolResultEntry result;
            result.tool_call_id = id;
            result.request_source = source;
            result.output = workspace_tool_record(batch, {batch.results[j]}, true);
            messages.push_back(user_message(format_runtime_tool_results_text(result.output), result));
        }
    }
    return messages;
}

namespace {

std::vector<protocol::AiConversationHistoryMessage> render_subagent_batch(const SubagentBatchEntry& batch,
                                                                          std::uint64_t& ordinal) {
    std::vector<protocol::AiConversationHistoryMessage> messages;
    const auto tasks_it = batch.request.find("tasks");
    const Json tasks = tasks_it != batch.request.end() && tasks_it->is_array() ? *tasks_it : Json::array();
    const std::string id = runtime_subagent_call_id(batch.action_key, ++ordinal);
    protocol::SubagentRequestEntry request;
    request.tool_call_id = id;
    request.arguments = Json{{"tasks", tasks}};
    request.request_source = "provider_native_tool_call";
    request.reasoning_content = batch.reasoning_content;
    request.provider_thinking_blocks = batch.reasoning_blocks;
    messages.push_back(
        build_runtime_action_request_message("subagent action request", batch.request, request));
    if (batch.results.empty()) return messages;
    protocol::SubagentResultEntry result;
    result.tool_call_id = id;
    result.request_source = "provider_native_tool_call";
    result.output = subagent_record(batch);
    messages.push_back(
        user_message("[Brackwen runtime subagent results]\n" + pretty_json(result.output), result));
    return messages;
}

std::vector<protocol::AiConversationHistoryMessage> render_entry(const RuntimeTrajectoryEntry& entry,
                                                                 std::uint64_t& tool_ordinal,
                                                                 std::uint64_t& subagent_ordinal) {
    if (const auto* batch = std::get_if<WorkspaceToolBatchEntry>(&entry)) {
        return build_runtime_tool_results_message(*batch, tool_ordinal);
    }
    return render_subagent_batch(std::get<SubagentBatchEntry>(entry), subagent_ordinal);
}

}  // namespace

void render_runtime_result_messages(std::string_view recovery_text,
                                    const std::vector<RuntimeTrajectoryEntry>& trajectory,
                                    std::vector<protocol::AiConversationHistoryMessage>& history,
                                    std::size_t base, TrajectoryRenderCache& cache) {
    if (!cache.valid || cache.base != base || history.size() < base + cache.complete_messages ||
        trajectory.size() < cache.complete_entries) {
        cache = TrajectoryRenderCache{};
        cache.valid = true;
        cache.base = base;
        history.resize(std::min(history.size(), base));
        const auto trimmed = trim_white_space(recovery_text);
        if (!trimmed.empty()) {
            const auto end = static_cast<std::size_t>(trimmed.data() - recovery_text.data()) + trimmed.size();
            history.push_back(user_message(std::string(recovery_text.substr(0, end)), std::nullopt));
        }
        cache.complete_messages = history.size() - base;
    }
    // Entries still waiting for results were rendered last time only for
    // that turn: drop them and render them again after the complete ones.
    history.resize(base + cache.complete_messages);
    const auto append = [&history](std::vector<protocol::AiConversationHistoryMessage> rendered) {
        for (auto& message : rendered)
            history.push_back(std::move(message));
    };
    while (cache.complete_entries < trajectory.size() &&
           trajectory_entry_complete(trajectory[cache.complete_entries])) {
        append(render_entry(trajectory[cache.complete_entries], cache.tool_ordinal, cache.subagent_ordinal));
        ++cache.complete_entries;
    }
    cache.complete_messages = history.size() - base;
    std::uint64_t tool_ordinal = cache.tool_ordinal;
    std::uint64_t subagent_ordinal = cache.subagent_ordinal;
    for (std::size_t i = cache.complete_entries; i < trajectory.size(); ++i)
        append(render_entry(trajectory[i], tool_ordinal, subagent_ordinal));
}

std::vector<protocol::AiConversationHistoryMessage> append_runtime_result_messages(
    std::string_view recovery_text, const std::vector<RuntimeTrajectoryEntry>& trajectory) {
    std::vector<protocol::AiConversationHistoryMessage> messages;
    TrajectoryRenderCache cache;
    render_runtime_result_messages(recovery_text, trajectory, messages, 0, cache);
    return messages;
}

}  // namespace brackwen::loop
