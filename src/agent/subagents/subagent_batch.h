#pragma once

// Subagents: the tasks of one `delegate_subagents` call, each run as a
// read-only agent run of its own on a worker thread, reported to the
// interface as a start and a result event per task and returned to the loop
// in task order.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/events/emitter.h"
#include "agent/loop/runtime_records.h"
#include "agent/provider/provider_request.h"
#include "agent/provider/provider_settings.h"
#include "agent/subagents/subagent_workers.h"
#include "agent/tools/tool_context.h"
#include "base/cancel.h"
#include "base/result.h"

namespace brackwen::subagents {

// Appended to the ask-mode system prompt of every subagent run.
inline constexpr std::string_view kSubagentWorkerPrompt =
    "You are running as a delegated Brackwen subagent. This worker role overrides any earlier instruction to implement changes. Stay focused on the assigned self-contained prompt, use only read-only workspace tools, do not run commands, and do not call delegate_subagents. Delegated workers cannot receive chat approval continuations; if an external read requires approval, stop and report the exact blocker to the main agent instead of waiting or claiming success. Finish with a concise evidence-based result that the main agent can use.";

// The session id of every subagent run.
inline constexpr std::string_view kSubagentSessionId = "subagent-session";
// The most characters of a subagent's final text the main model receives.
inline constexpr std::size_t kSubagentResultChars = 12000;
inline constexpr std::string_view kSubagentPanicError = "Subagent worker panicked";

// The private copies one worker runs on; nothing in here is shared with the
// loop's thread or with another worker.
struct SubagentWorkerInput {
    protocol::NativeSubagentTaskRequest task;
    std::string parent_editor_context;
    std::string system_prompt;
    bool english = true;
    provider::ProviderSettings provider;
    // Absent when the parent run had none (the run is a plain completion).
    std::optional<tools::WorkspaceToolContext> tool_context;
    // The exchange options and dialect table of the parent turn.
    const provider::ProviderExchangeOptions* provider_options = nullptr;
};

// Runs one subagent to its end on the calling (worker) thread; never fails
// as a whole.
using SubagentSessionFn =
    std::function<loop::SubagentTaskResult(SubagentWorkerInput input, const CancellationToken& cancel)>;

// What the parent run hands the batch.
struct SubagentBatchParent {
    const provider::ProviderSettings& subagent_provider;
    const std::vector<protocol::NativeSubagentTaskRequest>& tasks;
    std::string_view editor_context;
    bool english = true;
    const tools::WorkspaceToolContext* tool_context = nullptr;
    events::AiStreamEmitter& emitter;
    std::string_view session_id;
    std::string_view message_id;
    const CancellationToken& cancel;
    const provider::ProviderExchangeOptions* provider_options = nullptr;
};

// The session function and, in tests, the thread starter and a count of the
// workers alive.
struct SubagentBatchSeams {
    SubagentSessionFn session;
    WorkerStarter start;
    std::atomic<int>* live_workers = nullptr;
};

namespace detail {
struct SubagentBatchRecords;
}
class PendingSubagentBatch;

// Builds the subagent system prompt once, then runs the tasks. Fails with
// the system prompt's error before any event or thread, or with "Subagent
// worker panicked" once every worker has ended. With `leave_on_cancel`, a
// cancel of the parent token while workers are still ending fails the batch
// with the cancellation at once and leaves those workers to it.
Result<std::vector<loop::SubagentTaskResult>> run_subagent_batch(
    const SubagentBatchParent& parent, const SubagentBatchSeams& seams,
    PendingSubagentBatch* leave_on_cancel = nullptr);

// A batch whose parent token was cancelled while its workers were ending.
// settle() awaits them in task order and emits their result events, as the
// batch would have, which the run does before its own end; the destructor
// awaits them without events.
class PendingSubagentBatch {
  public:
    PendingSubagentBatch();
    ~PendingSubagentBatch();
    PendingSubagentBatch(const PendingSubagentBatch&) = delete;
    PendingSubagentBatch& operator=(const PendingSubagentBatch&) = delete;

    bool empty() const { return workers_.empty(); }
    void settle();

  private:
    friend Result<std::vector<loop::SubagentTaskResult>> run_subagent_batch(const SubagentBatchParent&,
                                                                            const SubagentBatchSeams&,
                                                                            PendingSubagentBatch*);
    // What the workers read; they go first.
    std::unique_ptr<detail::SubagentBatchRecords> records_;
    PendingWorkers workers_;
};

// The system prompt of every subagent of a batch: the ask-mode prompt for
// the subagents' tool context, then the worker text.
Result<std::string> build_subagent_system_prompt(const provider::ProviderSettings& provider,
                                                 const tools::WorkspaceToolContext* tool_context);

// A `subagent_start` (status "running") or `subagent_result` event.
protocol::AiStreamEvent subagent_event_record(std::string_view session_id, std::string_view message_id,
                                              const provider::ProviderSettings& provider,
                                              const protocol::NativeSubagentTaskRequest& task,
                                              std::string_view status, std::optional<std::string> result,
                                              std::optional<std::string> error);

// The editor context of a subagent run: the parent's, when not blank, then
// the delegated task.
std::string subagent_editor_context(std::string_view parent_context, std::string_view prompt);

// The result of a finished subagent run from what its private emitter
// collected and what the run returned.
loop::SubagentTaskResult subagent_session_result(const protocol::NativeSubagentTaskRequest& task,
                                                 const std::vector<protocol::AiStreamEvent>& events,
                                                 const Result<std::vector<std::string>>& reply_chunks);

}  // namespace brackwen::subagents
