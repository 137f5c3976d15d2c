#include "agent/subagents/subagent_workers.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace brackwen::subagents {
namespace {

// What one worker leaves behind for the thread that awaits it.
struct WorkerSlot {
    std::optional<loop::SubagentTaskResult> result;
    std::exception_ptr panic;
    std::jthread thread;
};

std::string panic_text(const std::exception_ptr& panic) {
    try {
        std::rethrow_exception(panic);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Joins every started worker when the batch is left, whichever way: a
// joinable thread must not outlive the batch, and the workers must not go on
// calling the provider after it. Cancelling first makes the joins short.
class JoinAll {
  public:
    JoinAll(std::vector<WorkerSlot>& slots, const CancellationToken& batch) : slots_(slots), batch_(batch) {}
    ~JoinAll() {
        if (!done_) batch_.cancel();
        for (auto& slot : slots_) {
            if (slot.thread.joinable()) slot.thread.join();
        }
    }
    JoinAll(const JoinAll&) = delete;
    JoinAll& operator=(const JoinAll&) = delete;
    // Every worker was awaited normally: nothing to cancel.
    void finished() { done_ = true; }

  private:
    std::vector<WorkerSlot>& slots_;
    const CancellationToken& batch_;
    bool done_ = false;
};

// Joins the workers from task `from` on and gives the first that threw; one
// of them did.
WorkerPanic first_panic(std::vector<WorkerSlot>& slots, std::size_t from) {
    for (std::size_t i = from; i < slots.size(); ++i) {
        if (slots[i].thread.joinable()) slots[i].thread.join();
        if (slots[i].panic) return WorkerPanic{i, panic_text(slots[i].panic)};
    }
    return WorkerPanic{from, "worker ended without a result"};
}

}  // namespace

std::error_code start_worker_thread(std::jthread& thread, std::function<void()> body) {
    try {
        thread = std::jthread(std::move(body));
    } catch (const std::system_error& e) {
        return e.code();
    }
    return {};
}

WorkerBatchOutcome run_subagent_workers(const std::vector<protocol::NativeSubagentTaskRequest>& tasks,
                                        std::vector<WorkerBody> bodies, const CancellationToken& parent,
                                        const WorkerBatchHooks& hooks, const WorkerStarter& starter,
                                        std::atomic<int>* live_workers) {
    const CancellationToken batch;
    // Set by a worker that threw, before it cancels the batch.
    std::atomic<bool> panicked{false};
    // Dropped after the last join (it is declared before the guard, so it is
    // destroyed after it).
    const auto link = parent.add_waker([batch] { batch.cancel(); });
    std::vector<WorkerSlot> slots(tasks.size());
    JoinAll join_all(slots, batch);

    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (hooks.started) hooks.started(i);
        WorkerSlot& slot = slots[i];
        if (live_workers) live_workers->fetch_add(1);
        auto body = [&slot, &panicked, run = std::move(bodies[i]), batch, live_workers] {
            try {
                slot.result = run(batch);
            } catch (...) {
                // The batch has failed: the other workers are stopped from
                // here, not once the loop thread reaches this task in order.
                slot.panic = std::current_exception();
                panicked.store(true, std::memory_order_release);
                batch.cancel();
            }
            if (live_workers) live_workers->fetch_sub(1);
        };
        const std::error_code refused = starter ? starter(slot.thread, std::move(body))
                                                : start_worker_thread(slot.thread, std::move(body));
        if (refused) {
            if (live_workers) live_workers->fetch_sub(1);
            loop::SubagentTaskResult failed;
            failed.task = tasks[i];
            failed.error = std::string(kWorkerStartFailurePrefix) + refused.message();
            slot.result = std::move(failed);
        }
    }

    std::vector<loop::SubagentTaskResult> results;
    results.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        WorkerSlot& slot = slots[i];
        if (slot.thread.joinable()) slot.thread.join();
        if (slot.panic) return WorkerPanic{i, panic_text(slot.panic)};
        if (!slot.result) return WorkerPanic{i, "worker ended without a result"};
        // A later worker threw: a failure here is most likely the stop that
        // throw caused, and the batch ends with the throw instead.
        if (!slot.result->ok && panicked.load(std::memory_order_acquire)) return first_panic(slots, i + 1);
        if (hooks.finished) hooks.finished(i, *slot.result);
        results.push_back(std::move(*slot.result));
    }
    join_all.finished();
    return results;
}

}  // namespace brackwen::subagents
