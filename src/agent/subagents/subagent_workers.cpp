#include "agent/subagents/subagent_workers.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/deferred_close.h"

namespace brackwen::subagents {
namespace {

// The worker threads of every batch in the process. Each body gets a thread
// to itself at once (a worker blocks on the provider for as long as its
// task runs), so a body never queues behind another: an idle thread takes
// it, or a new thread is started for it first. A thread that finds no work
// for `kIdleTimeout` ends.
class WorkerThreads {
  public:
    static WorkerThreads& instance() {
        // Never destroyed: idle threads may still wait on it while the
        // process exits.
        static WorkerThreads* threads = new WorkerThreads();
        return *threads;
    }

    std::error_code run(std::function<void()> body) {
        std::lock_guard lock(mutex_);
        // Every idle thread may already be promised to a body still queued.
        if (idle_ <= queue_.size()) {
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::system_error& e) {
                return e.code();
            }
            ++idle_;
        }
        queue_.push_back(std::move(body));
        wake_.notify_one();
        return {};
    }

  private:
    static constexpr std::chrono::seconds kIdleTimeout{30};
    // How long a thread waits for more work before it closes the sockets its
    // body left to it (see serve()).
    static constexpr std::chrono::milliseconds kCloseDelay{1};

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (!wake_.wait_for(lock, kIdleTimeout, [&] { return !queue_.empty(); })) break;
            std::function<void()> body = std::move(queue_.front());
            queue_.pop_front();
            --idle_;
            lock.unlock();
            // The connections a cancel cut short in the body are dropped and
            // their sockets closed (see close_or_defer and
            // MultiTransfer::drop_cancelled_later) once this thread has been
            // idle for a moment. The body has told its batch of its end by
            // then, and the batch's thread is finishing the cancelled turn,
            // whose end the dropping (libcurl's bookkeeping, and a system
            // call per socket, which also ends the connection) would compete
            // with for a processor, and which the body need not await.
            DeferredCloses closes;
            body();
            body = nullptr;
            lock.lock();
            ++idle_;
            if (closes.pending() > 0) {
                wake_.wait_for(lock, kCloseDelay, [&] { return !queue_.empty(); });
                lock.unlock();
                closes.close_now();
                lock.lock();
            }
        }
        --idle_;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    // Threads waiting for a body, counting those started for a queued one.
    std::size_t idle_ = 0;
};

// What one worker leaves behind for the thread that awaits it.
struct WorkerSlot {
    std::optional<loop::SubagentTaskResult> result;
    std::exception_ptr panic;
    // A body is running for this task and has not ended yet. Changed under
    // the batch's mutex; read without it while the awaiting thread polls.
    std::atomic<bool> running{false};
};

// How long after it sees the batch cancelled the awaiting thread polls for
// the bodies' ends before it sleeps until a body tells it.
constexpr std::chrono::milliseconds kStoppedPoll{2};

// The batch's record of which bodies have ended.
struct BatchEnds {
    using Clock = std::chrono::steady_clock;

    explicit BatchEnds(const CancellationToken& token) : batch(token) {}

    // A copy: the parent's link may still be waking this on the cancelling
    // thread after the batch's record is gone.
    const CancellationToken batch;
    std::mutex mutex;
    std::condition_variable ended;
    // Until when the awaiting thread polls: set when it first finds the
    // batch cancelled (read and written by that thread only).
    std::optional<Clock::time_point> poll_until;

    void wait(const WorkerSlot& slot) {
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return !slot.running.load() || batch.is_cancelled(); });
        // Once cancelled, every body is on its way out, usually within a
        // fraction of a millisecond. Polling for those ends spares the cancel
        // a wake-up of this thread after the last one, which on a busy
        // machine costs about as much as a body's way out; a body still in a
        // long step is awaited asleep. The token is read rather than a flag
        // that the cancelling thread would set after waking the workers,
        // since the workers it has just woken may keep it off the processor.
        // The poll reads the flag without the lock, so that an ending body
        // never finds the lock taken and has to sleep until this thread lets
        // go of it.
        if (slot.running.load() && !poll_until) poll_until = Clock::now() + kStoppedPoll;
        lock.unlock();
        while (slot.running.load(std::memory_order_acquire) && Clock::now() < *poll_until)
            std::this_thread::yield();
        // Taken again before leaving: a body that has just ended may still
        // hold it to notify, and must be done with this before it goes away.
        lock.lock();
        ended.wait(lock, [&] { return !slot.running.load(); });
    }

    // Sleeps until the body of `slot` has ended or the batch token is
    // cancelled, whichever comes first.
    void wait_for_end_or_stop(const WorkerSlot& slot) {
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return !slot.running.load() || batch.is_cancelled(); });
    }

    // The batch token was cancelled: wakes the awaiting thread even before a
    // body has ended. The empty section orders the cancel before a look at
    // the token that this thread's sleep would follow, so the wake cannot
    // fall in between; notifying after it spares the woken thread finding
    // the lock still held.
    void stop() {
        { const std::lock_guard lock(mutex); }
        ended.notify_all();
    }

    // The body's last touch of the batch: notified under the lock, so the
    // awaiting thread cannot see the end (and leave, destroying this) before
    // the notification is done.
    void finish(WorkerSlot& slot) {
        const std::lock_guard lock(mutex);
        slot.running.store(false, std::memory_order_release);
        ended.notify_all();
    }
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

// Awaits the workers from task `from` on and gives the first that threw; one
// of them did.
WorkerPanic first_panic(std::vector<WorkerSlot>& slots, BatchEnds& ends, std::size_t from) {
    for (std::size_t i = from; i < slots.size(); ++i) {
        ends.wait(slots[i]);
        if (slots[i].panic) return WorkerPanic{i, panic_text(slots[i].panic)};
    }
    return WorkerPanic{from, "worker ended without a result"};
}

}  // namespace

namespace detail {

// One batch's record of its workers, on the heap so that workers a cancel
// left can be awaited after the batch returned.
struct WorkerBatchState {
    explicit WorkerBatchState(std::size_t tasks)
        : slots(tasks), ends_owner(std::make_shared<BatchEnds>(batch)), ends(*ends_owner) {}

    // No body may outlive the slots it writes, and the workers must not go
    // on calling the provider after the batch: every started one is awaited
    // here unless the batch awaited them all. Cancelling first makes the
    // waits short.
    ~WorkerBatchState() {
        if (!all_awaited) {
            batch.cancel();
            for (auto& slot : slots)
                ends.wait(slot);
        }
        // Without waiting for a call of the link that is still running on
        // the cancelling thread (which the workers it woke may keep off the
        // processor): the link owns what it touches.
        link.release();
    }
    WorkerBatchState(const WorkerBatchState&) = delete;
    WorkerBatchState& operator=(const WorkerBatchState&) = delete;

    const CancellationToken batch;
    // Set by a worker that threw, before it cancels the batch.
    std::atomic<bool> panicked{false};
    std::vector<WorkerSlot> slots;
    // Shared with the parent's link.
    std::shared_ptr<BatchEnds> ends_owner;
    BatchEnds& ends;
    // The parent's cancel reaching the batch token.
    CancellationToken::WakerRegistration link;
    bool all_awaited = false;
};

}  // namespace detail

namespace {

// Awaits task `index` and takes what it left: its result, or the panic that
// ends the batch (the awaiting goes on from there for the first one).
std::variant<const loop::SubagentTaskResult*, WorkerPanic> take_end(detail::WorkerBatchState& s,
                                                                    std::size_t index) {
    WorkerSlot& slot = s.slots[index];
    s.ends.wait(slot);
    if (slot.panic) return WorkerPanic{index, panic_text(slot.panic)};
    if (!slot.result) return WorkerPanic{index, "worker ended without a result"};
    // A later worker threw: a failure here is most likely the stop that
    // throw caused, and the batch ends with the throw instead.
    if (!slot.result->ok && s.panicked.load(std::memory_order_acquire))
        return first_panic(s.slots, s.ends, index + 1);
    return &*slot.result;
}

}  // namespace

PendingWorkers::PendingWorkers() = default;

PendingWorkers::~PendingWorkers() = default;

std::optional<WorkerPanic> PendingWorkers::settle(
    const std::function<void(std::size_t index, const loop::SubagentTaskResult& result)>& finished) {
    if (!state_) return std::nullopt;
    std::optional<WorkerPanic> panic;
    for (std::size_t i = next_; i < state_->slots.size(); ++i) {
        auto end = take_end(*state_, i);
        if (auto* failed = std::get_if<WorkerPanic>(&end)) {
            panic = std::move(*failed);
            break;
        }
        if (finished) finished(i, *std::get<const loop::SubagentTaskResult*>(end));
    }
    if (!panic) state_->all_awaited = true;
    // After a panic this awaits the rest.
    state_.reset();
    return panic;
}

std::error_code start_worker_thread(std::function<void()> body) {
    return WorkerThreads::instance().run(std::move(body));
}

WorkerBatchOutcome run_subagent_workers(const std::vector<protocol::NativeSubagentTaskRequest>& tasks,
                                        std::vector<WorkerBody> bodies, const CancellationToken& parent,
                                        const WorkerBatchHooks& hooks, const WorkerStarter& starter,
                                        std::atomic<int>* live_workers, PendingWorkers* leave_on_cancel) {
    auto state = std::make_unique<detail::WorkerBatchState>(tasks.size());
    detail::WorkerBatchState& s = *state;
    const CancellationToken& batch = s.batch;
    // The workers' transfers poll the batch token's one wake descriptor, so
    // that this cancel wakes all of them together.
    s.link = parent.add_waker([batch, ends = s.ends_owner] {
        batch.cancel();
        ends->stop();
    });

    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (hooks.started) hooks.started(i);
        WorkerSlot& slot = s.slots[i];
        if (live_workers) live_workers->fetch_add(1);
        {
            const std::lock_guard lock(s.ends.mutex);
            slot.running.store(true);
        }
        auto body = [&slot, &ends = s.ends, &panicked = s.panicked, run = std::move(bodies[i]), batch,
                     live_workers]() mutable {
            {
                // The task's own copies go with this scope, while the batch
                // still waits for the body.
                WorkerBody task = std::move(run);
                try {
                    slot.result = task(batch);
                } catch (...) {
                    // The batch has failed: the other workers are stopped
                    // from here, not once the loop thread reaches this task
                    // in order.
                    slot.panic = std::current_exception();
                    panicked.store(true, std::memory_order_release);
                    batch.cancel();
                }
            }
            if (live_workers) live_workers->fetch_sub(1);
            ends.finish(slot);
        };
        const std::error_code refused =
            starter ? starter(std::move(body)) : start_worker_thread(std::move(body));
        if (refused) {
            {
                const std::lock_guard lock(s.ends.mutex);
                slot.running.store(false);
            }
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
        if (leave_on_cancel) {
            // Once the parent is cancelled its run discards these results:
            // the workers still ending are left to be awaited while it
            // unwinds, rather than before.
            s.ends.wait_for_end_or_stop(s.slots[i]);
            if (s.slots[i].running.load() && parent.is_cancelled() && !s.panicked.load()) {
                leave_on_cancel->state_ = std::move(state);
                leave_on_cancel->next_ = i;
                return WorkersLeft{};
            }
        }
        auto end = take_end(s, i);
        if (auto* panic = std::get_if<WorkerPanic>(&end)) return std::move(*panic);
        auto& result = *s.slots[i].result;
        if (hooks.finished) hooks.finished(i, result);
        results.push_back(std::move(result));
    }
    s.all_awaited = true;
    return results;
}

}  // namespace brackwen::subagents
