/*
 * Runs delegated tasks side by side and reports them as stream events and as a list of results.
 * run_subagent_batch builds one system prompt, copies what the workers need into a heap record and
 * gives each task a body that runs the session and prepares its result event. run_subagent_workers
 * drives the bodies, and its hooks emit the start and result events. If a cancel leaves workers
 * behind, the record moves into the PendingSubagentBatch, whose settle() emits what is outstanding
 * and then frees it.
 */
#include "agent/subagents/subagent_batch.h"

#include <utility>

#include "agent/context/system_prompt.h"
#include "agent/provider/provider_text.h"
#include "base/debug_log.h"
#include "base/unicode.h"
#include "protocol/agent_mode.h"

namespace brackwen::subagents {

using loop::SubagentTaskResult;
using protocol::NativeSubagentTaskRequest;

Result<std::string> build_subagent_system_prompt(const provider::ProviderSettings& provider,
                                                 const tools::WorkspaceToolContext* tool_context) {
    // The mode is fixed to Ask whatever mode the parent is in, and the worker instructions follow
    // the general prompt. A null tool_context is allowed.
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
    // "running" alone makes a start event; other statuses, such as "done" or "error", make a
    // result event.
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
    // A start event carries neither result nor error, even if the caller passes them. A blank
    // result is left out, so a successful subagent that said nothing has no result in its event.
    if (!start && result && !trim_white_space(*result).empty()) record.result = std::move(result);
    if (!start) record.error = std::move(error);
    event.subagent = std::move(record);
    return event;
}

std::string subagent_editor_context(std::string_view parent_context, std::string_view prompt) {
    std::string text;
    // A blank parent context is dropped together with its separator, so the text then begins with
    // the task heading.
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
        // The first such request decides and the later ones are not listed. This check comes
        // before the reply is looked at, so it wins even when the session also returned text or
        // failed.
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
    // Trimmed before it is cut, so leading blanks do not use up the limit. The copy into a
    // std::string is needed because the trimmed text still refers to the local buffer. An empty
    // reply is a success with an empty result.
    out.result = std::string(provider::text::first_scalars(trim_white_space(joined), kSubagentResultChars));
    out.ok = true;
    return out;
}

namespace detail {

// What a batch's workers and its events read, on the heap so that workers a
// cancel left can go on ending after the batch returned.
struct SubagentBatchRecords {
    provider::ProviderSettings provider;
    std::vector<NativeSubagentTaskRequest> tasks;
    std::string session_id;
    std::string message_id;
    // Not owned. It must outlive the records, including the time they wait in a
    // PendingSubagentBatch, because settle() still emits through it.
    events::AiStreamEmitter* emitter = nullptr;
    // Each worker also writes its result event, so that the loop's thread,
    // which emits them in task order once it has awaited each worker, only
    // hands them on. A slot stays empty when its body never ran or threw.
    std::vector<std::optional<protocol::AiStreamEvent>> result_events;

    void emit_start(std::size_t i) const {
        emitter->emit(subagent_event_record(session_id, message_id, provider, tasks[i], "running",
                                            std::nullopt, std::nullopt));
    }

    void emit_result(std::size_t i, const SubagentTaskResult& result) {
        // The prepared event is moved out but its slot stays engaged, so this may run once per
        // task; a second call would emit the emptied event. With an empty slot the event is built
        // here from the result.
        if (result_events[i]) {
            emitter->emit(std::move(*result_events[i]));
            return;
        }
        emitter->emit(subagent_event_record(session_id, message_id, provider, tasks[i],
                                            result.ok ? "done" : "error", result.result, result.error));
    }

    void log_panic(const WorkerPanic& panic) const {
        write_debug_log("ERROR", "Subagent worker panicked session=" + session_id + " message=" + message_id +
                                     " task=" + tasks[panic.index].id.value_or(std::string()) +
                                     " error=" + panic.what);
    }
};

}  // namespace detail

PendingSubagentBatch::PendingSubagentBatch() = default;

// Defined here because destroying the records needs the full definition of SubagentBatchRecords
// above.
PendingSubagentBatch::~PendingSubagentBatch() = default;

void PendingSubagentBatch::settle() {
    // Without records there is nothing left to settle, which makes a second call harmless.
    if (!records_) return;
    detail::SubagentBatchRecords& records = *records_;
    // A panic is logged and not returned, since the batch has already been reported as cancelled.
    if (auto panic = workers_.settle(
            [&](std::size_t i, const SubagentTaskResult& result) { records.emit_result(i, result); })) {
        records.log_panic(*panic);
    }
    // Freed after the workers have been settled, because their bodies hold a plain pointer to the
    // records.
    records_.reset();
}

Result<std::vector<SubagentTaskResult>> run_subagent_batch(const SubagentBatchParent& parent,
                                                           const SubagentBatchSeams& seams,
                                                           PendingSubagentBatch* leave_on_cancel) {
    // The subagents' own copies: read-only, without Agent-mode tools.
    auto records = std::make_unique<detail::SubagentBatchRecords>();
    records->provider = parent.subagent_provider;
    const provider::ProviderSettings& provider = records->provider;
    std::optional<tools::WorkspaceToolContext> tool_context;
    if (parent.tool_context) {
        tool_context = *parent.tool_context;
        // Changes the copy, so the parent keeps its Agent mode and its plugin tools.
        tool_context->agent_mode = false;
        tool_context->plugin_agent_tools.clear();
    }
    // Built here, on the loop's thread, once for the batch: it synchronises
    // the prompt defaults, which the workers must not do side by side.
    auto system_prompt = build_subagent_system_prompt(provider, tool_context ? &*tool_context : nullptr);
    // Returns before a worker exists or a start event is out, so a failed prompt leaves nothing to
    // undo.
    if (!system_prompt) return std::move(system_prompt).error();

    records->tasks = parent.tasks;
    records->session_id = std::string(parent.session_id);
    records->message_id = std::string(parent.message_id);
    records->emitter = &parent.emitter;
    // Sized before the workers start: each body writes its own element and the vector does not
    // grow under them, so the slots need no lock.
    records->result_events.resize(parent.tasks.size());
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
        bodies.emplace_back([records = records.get(), i, session = seams.session,
                             input = std::move(input)](const CancellationToken& cancel) mutable {
            SubagentTaskResult result = session(std::move(input), cancel);
            // Written after the session has returned: a session that throws leaves the slot empty,
            // and emit_result then falls back to building the event.
            records->result_events[i] = subagent_event_record(
                records->session_id, records->message_id, records->provider, records->tasks[i],
                result.ok ? "done" : "error", result.result, result.error);
            return result;
        });
    }
    // The workers have their own copies.
    tool_context.reset();
    *system_prompt = std::string();

    // These hooks refer to the local records and serve this call; for workers left behind,
    // settle() passes a callback of its own.
    WorkerBatchHooks hooks;
    hooks.started = [&](std::size_t i) { records->emit_start(i); };
    hooks.finished = [&](std::size_t i, const SubagentTaskResult& result) {
        records->emit_result(i, result);
    };
    // A null last argument says that the caller cannot take over running workers. The branch below
    // dereferences leave_on_cancel unchecked, so it relies on WorkersLeft being returned just when
    // a place for them was given.
    auto outcome =
        run_subagent_workers(parent.tasks, std::move(bodies), parent.cancel, hooks, seams.start,
                             seams.live_workers, leave_on_cancel ? &leave_on_cancel->workers_ : nullptr);
    if (std::holds_alternative<WorkersLeft>(outcome)) {
        // The workers read the records until they have ended.
        leave_on_cancel->records_ = std::move(records);
        return cancelled_error();
    }
    // One panicking worker fails the whole batch: the results of the others are not returned, and
    // the caller gets a fixed text while the details go to the debug log.
    if (auto* panic = std::get_if<WorkerPanic>(&outcome)) {
        records->log_panic(*panic);
        return make_error(std::string(kSubagentPanicError));
    }
    return std::get<std::vector<SubagentTaskResult>>(std::move(outcome));
}

}  // namespace brackwen::subagents
