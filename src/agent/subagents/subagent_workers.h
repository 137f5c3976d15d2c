#pragma once

// The threads of a subagent batch: one worker thread per task, all started
// before any is awaited, awaited in task order, and every started one
// awaited to its end on every way out. Kept apart from the agent run so that
// it builds from a few sources under ThreadSanitizer.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "agent/loop/runtime_records.h"
#include "base/cancel.h"

namespace brackwen::subagents {

// The body of one worker; it watches the token it is given.
using WorkerBody = std::function<loop::SubagentTaskResult(const CancellationToken& cancel)>;

// Runs `body` on a thread of its own; the cause when the system refuses a
// thread. The body tells the batch itself when it has ended.
using WorkerStarter = std::function<std::error_code(std::function<void()> body)>;

// Runs `body` on a worker thread that nothing else uses meanwhile: an idle
// one left by an earlier batch, or a new one (default stack, no name). A
// thread that has run a body waits idle for the next one for a while, then
// ends; so a batch awaits the end of its bodies, never a thread's exit, and
// its workers need not be created anew each time. The connections a body's
// cancelled transfers cut short are dropped, and their sockets closed, by its
// thread a moment after the body ended, off the way to the cancelled turn's
// end.
std::error_code start_worker_thread(std::function<void()> body);

// What the batch tells its caller as it goes, on the calling thread only.
struct WorkerBatchHooks {
    // Before task `index` is started.
    std::function<void(std::size_t index)> started;
    // After task `index` was awaited (or could not start), in task order.
    std::function<void(std::size_t index, const loop::SubagentTaskResult& result)> finished;
};

// The worker of task `index` ended by an exception: `what` is its message.
struct WorkerPanic {
    std::size_t index = 0;
    std::string what;
};

// The parent token was cancelled while workers were still ending: the batch
// returned without awaiting them, which the PendingWorkers it was given now
// does.
struct WorkersLeft {};

using WorkerBatchOutcome = std::variant<std::vector<loop::SubagentTaskResult>, WorkerPanic, WorkersLeft>;

namespace detail {
struct WorkerBatchState;
}

class PendingWorkers;

// The failure of a task whose worker the system would not start.
inline constexpr std::string_view kWorkerStartFailurePrefix = "Unable to start subagent worker: ";

// Runs one worker per task. The workers watch a batch token of their own
// that the parent token cancels, so cancelling the parent reaches every
// worker. A worker that throws cancels the batch token itself, at once, so
// the others stop without the parent being cancelled and without waiting
// for earlier tasks to be awaited. After a panic every worker is still
// awaited and no hook is called again; an earlier task that failed once a
// later one had thrown is taken as stopped by it and not reported. A worker
// that cannot start gets a failed result in its place and the others go on.
// `live_workers`, when given, counts the workers between their start and the
// end of their body. With `leave_on_cancel`, a batch whose parent token is
// cancelled while a worker it awaits has not ended (and none threw) hands
// the workers not yet awaited to it and returns WorkersLeft.
WorkerBatchOutcome run_subagent_workers(const std::vector<protocol::NativeSubagentTaskRequest>& tasks,
                                        std::vector<WorkerBody> bodies, const CancellationToken& parent,
                                        const WorkerBatchHooks& hooks, const WorkerStarter& starter = {},
                                        std::atomic<int>* live_workers = nullptr,
                                        PendingWorkers* leave_on_cancel = nullptr);

// The workers of a batch whose parent was cancelled, still on their way out.
// Whoever cancelled discards the batch's results, so its caller may unwind
// meanwhile; they are awaited, in task order, by settle() or else by the
// destructor, and no worker outlives this.
class PendingWorkers {
  public:
    PendingWorkers();
    ~PendingWorkers();
    PendingWorkers(const PendingWorkers&) = delete;
    PendingWorkers& operator=(const PendingWorkers&) = delete;

    bool empty() const { return state_ == nullptr; }
    // Awaits each worker left in task order and calls `finished` for each as
    // the batch would have; after a panic none, and the panic is returned.
    std::optional<WorkerPanic> settle(
        const std::function<void(std::size_t index, const loop::SubagentTaskResult& result)>& finished);

  private:
    friend WorkerBatchOutcome run_subagent_workers(const std::vector<protocol::NativeSubagentTaskRequest>&,
                                                   std::vector<WorkerBody>, const CancellationToken&,
                                                   const WorkerBatchHooks&, const WorkerStarter&,
                                                   std::atomic<int>*, PendingWorkers*);
    std::unique_ptr<detail::WorkerBatchState> state_;
    // The first task not yet awaited.
    std::size_t next_ = 0;
};

}  // namespace brackwen::subagents
