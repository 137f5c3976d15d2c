#include "agent/subagents/subagent_batch.h"

#include <utility>

#include "agent/context/system_prompt.h"
#include "agent/protocol/agent_mode.h"
#include "agent/provider/provider_text.h"
#include "base/debug_log.h"
#include "base/unicode.h"

namespace brackwen::subagents {

using loop::SubagentTaskResult;
using protocol::NativeSubagentTaskRequest;

Result<std::string> build_subagent_system_prompt(const provider::ProviderSettings& provider,
                                                 const tools::WorkspaceToolContext* tool_context) {
    auto prompt = context::build_agent_system_prompt(protocol::AgentMode::Ask, tool_context, provider,
                                                     provider.provider_web_search);
    if (!prompt) return std::move(prompt).error();
    return *prompt + "\n\n" + std::string(kSubagentWorkerPrompt);
}

protocol::AiStreamEvent subagent_event_record(std::string_view session_id, std::string_view message_id,
                                              const provider::ProviderSettings& provider,
                                              const NativeSubagentTaskRequest& task, std::string_view status,
                                              std::optional<std::string> result,
                                              std::optional<std::string> error) {
    protocol::AiStreamEvent event;
    const bool start = status == "running";
    event.type = start ? "subagent_start" : "subagent_result";
    event.session_id = std::string(session_id);
    event.message_id = std::string(message_id);
    event.turn_id = std::string(message_id);
    event.model = provider.model;
    event.reasoning_effort = provider.reasoning_effort;
    event.phase = start ? "running_tool" : "waiting_for_tool";
    protocol::AiStreamSubagent record;
    record.id = task.id.value_or(std::string());
    record.name = task.name.value_or(std::string());
    record.role = task.role;
    record.prompt = task.prompt;
    record.provider_id = provider.provider_id;
    record.model_id = provider.model_id;
    record.model = provider.model;
    record.reasoning_effort = provider.reasoning_effort;
    record.status = std::string(status);
    if (!start && result && !trim_white_space(*result).empty()) record.result = std::move(result);
    if (!start) record.error = std::move(error);
    event.subagent = std::move(record);
    return event;
}

std::string subagent_editor_context(std::string_view parent_context, std::string_view prompt) {
    std::string text;
    if (!trim_white_space(parent_context).empty()) {
        text.append(parent_context);
        text += "\n\n";
    }
    text += "Delegated subagent task:\n";
    text.append(prompt);
    return text;
}

SubagentTaskResult subagent_session_result(const NativeSubagentTaskRequest& task,
                                           const std::vector<protocol::AiStreamEvent>& events,
                                           const Result<std::vector<std::string>>& reply_chunks) {
    SubagentTaskResult out;
    out.task = task;
    // A read that needs the user's approval ends the subagent: it cannot
    // wait for an answer, so the main agent gets the blocker instead.
    for (const auto& event : events) {
        if (event.type != "tool_result" || !event.tool_result || !event.tool_result->external_file_request)
            continue;
        const auto& request = *event.tool_result->external_file_request;
        out.error = "Delegated subagent cannot continue because external " + request.operation +
                    " requires main-session approval: " + request.path + " (" + request.reason + ")";
        return out;
    }
    if (!reply_chunks) {
        out.error = reply_chunks.message();
        return out;
    }
    std::string joined;
    for (const auto& chunk : *reply_chunks)
        joined += chunk;
    out.result = std::string(provider::text::first_scalars(trim_white_space(joined), kSubagentResultChars));
    out.ok = true;
    return out;
}

Result<std::vector<SubagentTaskResult>> run_subagent_batch(const SubagentBatchParent& parent,
                                                           const SubagentBatchSeams& seams) {
    // The subagents' own copies: read-only, without Agent-mode tools.
    const provider::ProviderSettings provider = parent.subagent_provider;
    std::optional<tools::WorkspaceToolContext> tool_context;
    if (parent.tool_context) {
        tool_context = *parent.tool_context;
        tool_context->agent_mode = false;
        tool_context->plugin_agent_tools.clear();
    }
    // Built here, on the loop's thread, once for the batch: it synchronises
    // the prompt defaults, which the workers must not do side by side.
    auto system_prompt = build_subagent_system_prompt(provider, tool_context ? &*tool_context : nullptr);
    if (!system_prompt) return std::move(system_prompt).error();

    // Each worker also writes its result event, so that the loop's thread,
    // which emits them in task order once it has awaited each worker, only
    // hands them on. A slot stays empty when its body never ran or threw.
    std::vector<std::optional<protocol::AiStreamEvent>> result_events(parent.tasks.size());
    std::vector<WorkerBody> bodies;
    bodies.reserve(parent.tasks.size());
    for (std::size_t i = 0; i < parent.tasks.size(); ++i) {
        SubagentWorkerInput input{parent.tasks[i],
                                  std::string(parent.editor_context),
                                  *system_prompt,
                                  parent.english,
                                  provider,
                                  tool_context,
                                  parent.provider_options};
        // The record is written from what the batch holds unchanged until
        // every worker has ended.
        bodies.emplace_back([&parent, &provider, i, session = seams.session, input = std::move(input),
                             &event = result_events[i]](const CancellationToken& cancel) mutable {
            SubagentTaskResult result = session(std::move(input), cancel);
            event = subagent_event_record(parent.session_id, parent.message_id, provider, parent.tasks[i],
                                          result.ok ? "done" : "error", result.result, result.error);
            return result;
        });
    }
    // The workers have their own copies.
    tool_context.reset();
    *system_prompt = std::string();

    WorkerBatchHooks hooks;
    hooks.started = [&](std::size_t i) {
        parent.emitter.emit(subagent_event_record(parent.session_id, parent.message_id, provider,
                                                  parent.tasks[i], "running", std::nullopt, std::nullopt));
    };
    hooks.finished = [&](std::size_t i, const SubagentTaskResult& result) {
        if (result_events[i]) {
            parent.emitter.emit(std::move(*result_events[i]));
            return;
        }
        parent.emitter.emit(subagent_event_record(parent.session_id, parent.message_id, provider,
                                                  parent.tasks[i], result.ok ? "done" : "error",
                                                  result.result, result.error));
    };
    auto outcome = run_subagent_workers(parent.tasks, std::move(bodies), parent.cancel, hooks, seams.start,
                                        seams.live_workers);
    if (auto* panic = std::get_if<WorkerPanic>(&outcome)) {
        write_debug_log("ERROR", "Subagent worker panicked session=" + std::string(parent.session_id) +
                                     " message=" + std::string(parent.message_id) +
                                     " task=" + parent.tasks[panic->index].id.value_or(std::string()) +
                                     " error=" + panic->what);
        return make_error(std::string(kSubagentPanicError));
    }
    return std::get<std::vector<SubagentTaskResult>>(std::move(outcome));
}

}  // namespace brackwen::subagents
