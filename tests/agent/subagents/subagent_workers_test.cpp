// The threads of a subagent batch with stand-in worker bodies: order of
// events and results, cancellation through the parent token, a worker that
// throws and a worker the system will not start. Built again under
// ThreadSanitizer. Workers are ordered by promises, never by sleeping.

#include "agent/subagents/subagent_workers.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/deferred_close.h"

namespace brackwen::subagents {
namespace {

using loop::SubagentTaskResult;
using protocol::NativeSubagentTaskRequest;

// Long enough never to end a wait that a cancellation is meant to end.
constexpr auto kForever = std::chrono::hours(24);

std::vector<NativeSubagentTaskRequest> tasks(std::size_t n) {
    std::vector<NativeSubagentTaskRequest> out;
    for (std::size_t i = 1; i <= n; ++i)
        out.push_back(
            {"t" + std::to_string(i), "Task " + std::to_string(i), std::nullopt, "p" + std::to_string(i)});
    return out;
}

SubagentTaskResult done(const NativeSubagentTaskRequest& task, std::string text) {
    return SubagentTaskResult{task, std::move(text), std::nullopt, true};
}

// Waits for cancellation; the worker's result says whether it came.
SubagentTaskResult wait_for_cancel(const NativeSubagentTaskRequest& task, const CancellationToken& cancel) {
    if (cancel.wait_for(kForever)) return SubagentTaskResult{task, "", kGenerationCancelledMessage, false};
    return done(task, "never cancelled");
}

// What the hooks saw, in order: "start 1", "result 1 ok", ...
struct Journal {
    std::mutex mutex;
    std::vector<std::string> lines;
    WorkerBatchHooks hooks() {
        WorkerBatchHooks h;
        h.started = [this](std::size_t i) { add("start " + std::to_string(i + 1)); };
        h.finished = [this](std::size_t i, const SubagentTaskResult& r) {
            add("result " + std::to_string(i + 1) + (r.ok ? " ok" : " failed"));
        };
        return h;
    }
    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
};

std::vector<SubagentTaskResult> results_of(WorkerBatchOutcome outcome) {
    auto* results = std::get_if<std::vector<SubagentTaskResult>>(&outcome);
    EXPECT_NE(results, nullptr);
    return results ? std::move(*results) : std::vector<SubagentTaskResult>{};
}

TEST(SubagentWorkers, AllStartBeforeAnyIsAwaitedAndResultsKeepTaskOrder) {
    // Task 1 ends only after task 2 has ended: run one after the other, the
    // batch would never end (the test's time-out fails it).
    const auto list = tasks(2);
    std::promise<void> second_done;
    auto second = second_done.get_future().share();
    std::vector<WorkerBody> bodies{[&, second](const CancellationToken&) {
                                       second.wait();
                                       return done(list[0], "first");
                                   },
                                   [&](const CancellationToken&) {
                                       second_done.set_value();
                                       return done(list[1], "second");
                                   }};
    Journal journal;
    std::atomic<int> live{0};
    const auto results =
        results_of(run_subagent_workers(list, bodies, CancellationToken(), journal.hooks(), {}, &live));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].result, "first");
    EXPECT_EQ(results[1].result, "second");
    EXPECT_EQ(results[1].task, list[1]);
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"start 1", "start 2", "result 1 ok", "result 2 ok"}));
    EXPECT_EQ(live.load(), 0);
}

TEST(SubagentWorkers, OneToFourWorkersRunSideBySide) {
    for (std::size_t n = 1; n <= 4; ++n) {
        const auto list = tasks(n);
        // Every worker waits until all have arrived: only parallel workers pass.
        std::atomic<std::size_t> arrived{0};
        std::promise<void> all_in;
        auto gate = all_in.get_future().share();
        std::vector<WorkerBody> bodies;
        for (std::size_t i = 0; i < n; ++i) {
            bodies.emplace_back([&, i, gate](const CancellationToken&) {
                if (arrived.fetch_add(1) + 1 == n) all_in.set_value();
                gate.wait();
                return done(list[i], "r" + std::to_string(i + 1));
            });
        }
        Journal journal;
        std::atomic<int> live{0};
        const auto results =
            results_of(run_subagent_workers(list, bodies, CancellationToken(), journal.hooks(), {}, &live));
        ASSERT_EQ(results.size(), n);
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(results[i].result, "r" + std::to_string(i + 1));
        EXPECT_EQ(live.load(), 0) << n;
    }
}

TEST(SubagentWorkers, BatchesSideBySideEachGetAThreadPerWorkerAgainAndAgain) {
    // Two batches of four at once, three rounds: every worker of both waits
    // until all eight have arrived, so a body that had to wait for another
    // body's thread (a new batch taking a thread still busy, or an idle one
    // promised twice) hangs the round and the test's time-out fails it.
    // Later rounds run on the threads the earlier ones left idle.
    constexpr std::size_t kPerBatch = 4;
    for (int round = 0; round < 3; ++round) {
        std::atomic<std::size_t> arrived{0};
        std::promise<void> all_in;
        auto gate = all_in.get_future().share();
        const auto list = tasks(kPerBatch);
        auto run_batch = [&] {
            std::vector<WorkerBody> bodies;
            for (std::size_t i = 0; i < kPerBatch; ++i) {
                bodies.emplace_back([&, i, gate](const CancellationToken&) {
                    if (arrived.fetch_add(1) + 1 == 2 * kPerBatch) all_in.set_value();
                    gate.wait();
                    return done(list[i], "r" + std::to_string(i + 1));
                });
            }
            Journal journal;
            std::atomic<int> live{0};
            auto results = results_of(
                run_subagent_workers(list, bodies, CancellationToken(), journal.hooks(), {}, &live));
            EXPECT_EQ(live.load(), 0);
            return results;
        };
        std::vector<SubagentTaskResult> other;
        std::thread side([&] { other = run_batch(); });
        const auto mine = run_batch();
        side.join();
        ASSERT_EQ(mine.size(), kPerBatch) << round;
        ASSERT_EQ(other.size(), kPerBatch) << round;
        for (std::size_t i = 0; i < kPerBatch; ++i) {
            EXPECT_EQ(mine[i].result, "r" + std::to_string(i + 1)) << round;
            EXPECT_EQ(other[i].result, "r" + std::to_string(i + 1)) << round;
        }
    }
}

TEST(SubagentWorkers, CancellingTheParentReachesEveryWorker) {
    const auto list = tasks(3);
    const CancellationToken parent;
    std::atomic<int> waiting{0};
    std::vector<WorkerBody> bodies;
    for (std::size_t i = 0; i < list.size(); ++i) {
        bodies.emplace_back([&, i](const CancellationToken& cancel) {
            waiting.fetch_add(1);
            return wait_for_cancel(list[i], cancel);
        });
    }
    std::atomic<int> live{0};
    // Cancels once every worker is waiting, from a thread of its own as the
    // Stop command does.
    std::jthread stopper([&] {
        while (waiting.load() < 3)
            std::this_thread::yield();
        parent.cancel();
    });
    Journal journal;
    const auto results = results_of(run_subagent_workers(list, bodies, parent, journal.hooks(), {}, &live));
    stopper.join();
    ASSERT_EQ(results.size(), 3u);
    for (const auto& r : results) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, kGenerationCancelledMessage);
    }
    EXPECT_EQ(journal.lines.back(), "result 3 failed");
    EXPECT_EQ(live.load(), 0);
}

// Given somewhere to leave them, a batch whose parent is cancelled returns
// without awaiting the workers still ending; those are awaited in task order
// and reported by settle(), or awaited without reports when the pending
// workers are dropped unsettled.
TEST(SubagentWorkers, ACancelledBatchLeavesItsEndingWorkersToBeSettled) {
    for (const bool settle : {true, false}) {
        SCOPED_TRACE(settle ? "settled" : "dropped");
        const auto list = tasks(3);
        const CancellationToken parent;
        std::atomic<int> waiting{0};
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::vector<WorkerBody> bodies{[&](const CancellationToken&) { return done(list[0], "first"); }};
        for (std::size_t i = 1; i < list.size(); ++i) {
            bodies.emplace_back([&, i](const CancellationToken& cancel) {
                waiting.fetch_add(1);
                auto r = wait_for_cancel(list[i], cancel);
                // Still ending when the batch returns.
                released.wait();
                return r;
            });
        }
        std::atomic<int> live{0};
        // Cancels once the first task has ended and the others wait.
        std::jthread stopper([&] {
            while (waiting.load() < 2 || live.load() > 2)
                std::this_thread::yield();
            parent.cancel();
        });
        Journal journal;
        std::optional<PendingWorkers> pending(std::in_place);
        const auto outcome =
            run_subagent_workers(list, bodies, parent, journal.hooks(), {}, &live, &*pending);
        stopper.join();
        EXPECT_TRUE(std::holds_alternative<WorkersLeft>(outcome));
        EXPECT_FALSE(pending->empty());
        EXPECT_EQ(journal.lines, (std::vector<std::string>{"start 1", "start 2", "start 3", "result 1 ok"}));
        EXPECT_EQ(live.load(), 2);
        release.set_value();
        if (settle) {
            std::vector<std::string> errors;
            const auto panic = pending->settle([&](std::size_t i, const SubagentTaskResult& r) {
                journal.hooks().finished(i, r);
                errors.push_back(r.error.value_or(""));
            });
            EXPECT_FALSE(panic.has_value());
            EXPECT_EQ(errors,
                      (std::vector<std::string>{kGenerationCancelledMessage, kGenerationCancelledMessage}));
            EXPECT_TRUE(pending->empty());
        } else {
            pending.reset();
        }
        EXPECT_EQ(live.load(), 0);
        const std::vector<std::string> reported =
            settle ? std::vector<std::string>{"start 1",     "start 2",         "start 3",
                                              "result 1 ok", "result 2 failed", "result 3 failed"}
                   : std::vector<std::string>{"start 1", "start 2", "start 3", "result 1 ok"};
        EXPECT_EQ(journal.lines, reported);
    }
}

// A descriptor a worker lets go of through close_or_defer (as a cancelled
// transfer does its connection) stays open until the body has reported its
// end, and is then closed by the worker's thread rather than left open.
TEST(SubagentWorkers, DescriptorsAWorkerDefersAreClosedAfterItsEnd) {
    const auto list = tasks(2);
    std::vector<int> read_ends(list.size(), -1);
    std::atomic<int> still_open{0};
    std::vector<WorkerBody> bodies;
    for (std::size_t i = 0; i < list.size(); ++i) {
        bodies.emplace_back([&, i](const CancellationToken&) {
            int pipe_ends[2];
            if (::pipe(pipe_ends) != 0) return SubagentTaskResult{list[i], "", "no pipe", false};
            read_ends[i] = pipe_ends[0];
            close_or_defer(pipe_ends[1]);
            pollfd p{pipe_ends[0], POLLIN, 0};
            if (::poll(&p, 1, 0) == 0) still_open.fetch_add(1);
            return done(list[i], "ok");
        });
    }
    std::atomic<int> live{0};
    Journal journal;
    const auto results =
        results_of(run_subagent_workers(list, bodies, CancellationToken(), journal.hooks(), {}, &live));
    EXPECT_EQ(live.load(), 0);
    EXPECT_EQ(still_open.load(), 2);
    for (std::size_t i = 0; i < list.size(); ++i) {
        ASSERT_TRUE(results[i].ok) << results[i].error.value_or("");
        // The write end's close shows as end of file on the read end.
        pollfd p{read_ends[i], POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 60'000), 1) << i;
        char byte;
        EXPECT_EQ(::read(read_ends[i], &byte, 1), 0) << i;
        ::close(read_ends[i]);
    }
}

TEST(SubagentWorkers, AnAlreadyCancelledParentCancelsTheBatchAtOnce) {
    const auto list = tasks(2);
    const CancellationToken parent;
    parent.cancel();
    std::vector<WorkerBody> bodies{[&](const CancellationToken& c) { return wait_for_cancel(list[0], c); },
                                   [&](const CancellationToken& c) { return wait_for_cancel(list[1], c); }};
    Journal journal;
    const auto results = results_of(run_subagent_workers(list, bodies, parent, journal.hooks()));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].error, kGenerationCancelledMessage);
    EXPECT_EQ(results[1].error, kGenerationCancelledMessage);
}

// After a cancel the batch watches its workers end for a moment, then
// sleeps until they do: a worker that takes longer to stop is still awaited,
// and its result reported.
TEST(SubagentWorkers, AWorkerSlowToStopAfterTheCancelIsStillAwaited) {
    const auto list = tasks(2);
    const CancellationToken parent;
    std::atomic<int> waiting{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<WorkerBody> bodies{[&](const CancellationToken& cancel) {
                                       waiting.fetch_add(1);
                                       auto r = wait_for_cancel(list[0], cancel);
                                       released.wait();
                                       return r;
                                   },
                                   [&](const CancellationToken& cancel) {
                                       waiting.fetch_add(1);
                                       return wait_for_cancel(list[1], cancel);
                                   }};
    std::atomic<int> live{0};
    std::jthread stopper([&] {
        while (waiting.load() < 2)
            std::this_thread::yield();
        parent.cancel();
        // Well past the batch's watching after a cancel, so that the first
        // worker is awaited asleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.set_value();
    });
    Journal journal;
    const auto results = results_of(run_subagent_workers(list, bodies, parent, journal.hooks(), {}, &live));
    stopper.join();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].error, kGenerationCancelledMessage);
    EXPECT_EQ(results[1].error, kGenerationCancelledMessage);
    EXPECT_EQ(journal.lines,
              (std::vector<std::string>{"start 1", "start 2", "result 1 failed", "result 2 failed"}));
    EXPECT_EQ(live.load(), 0);
}

TEST(SubagentWorkers, APanicStopsAndJoinsEveryWorkerWithoutCancellingTheParent) {
    struct Case {
        const char* name;
        std::size_t thrower;  // index of the worker that throws
        std::vector<std::string> journal;
    };
    const Case cases[] = {
        {"first throws", 0, {"start 1", "start 2", "start 3"}},
        {"second throws", 1, {"start 1", "start 2", "start 3", "result 1 ok"}},
    };
    for (const auto& c : cases) {
        const auto list = tasks(3);
        const CancellationToken parent;
        std::atomic<bool> later_saw_cancel{false};
        std::promise<void> first_done;
        auto first = first_done.get_future().share();
        std::vector<WorkerBody> bodies;
        for (std::size_t i = 0; i < list.size(); ++i) {
            bodies.emplace_back([&, i, first](const CancellationToken& cancel) -> SubagentTaskResult {
                if (i == c.thrower) {
                    if (i > 0) first.wait();
                    throw std::runtime_error("worker broke");
                }
                if (i == 0) {
                    first_done.set_value();
                    return done(list[i], "ok");
                }
                // Later workers would run on; the batch must stop them.
                auto r = wait_for_cancel(list[i], cancel);
                if (!r.ok) later_saw_cancel = true;
                return r;
            });
        }
        Journal journal;
        std::atomic<int> live{0};
        auto outcome = run_subagent_workers(list, bodies, parent, journal.hooks(), {}, &live);
        auto* panic = std::get_if<WorkerPanic>(&outcome);
        ASSERT_NE(panic, nullptr) << c.name;
        EXPECT_EQ(panic->index, c.thrower) << c.name;
        EXPECT_EQ(panic->what, "worker broke") << c.name;
        EXPECT_EQ(journal.lines, c.journal) << c.name;
        EXPECT_EQ(live.load(), 0) << c.name;
        EXPECT_TRUE(later_saw_cancel.load()) << c.name;
        EXPECT_FALSE(parent.is_cancelled()) << c.name;
    }
}

// The throw of a later task stops an earlier one that only a cancellation
// ends: awaited in task order without that, the batch would wait out the
// earlier task's stall (the CTest time-out fails it). The stalled task's
// cancellation is not reported as its result.
TEST(SubagentWorkers, ALaterPanicStopsAnEarlierStalledWorkerAtOnce) {
    const auto list = tasks(3);
    const CancellationToken parent;
    std::atomic<int> saw_cancel{0};
    std::vector<WorkerBody> bodies;
    for (std::size_t i = 0; i < list.size(); ++i) {
        bodies.emplace_back([&, i](const CancellationToken& cancel) -> SubagentTaskResult {
            if (i == 1) throw std::runtime_error("worker broke");
            auto r = wait_for_cancel(list[i], cancel);
            if (!r.ok) saw_cancel.fetch_add(1);
            return r;
        });
    }
    Journal journal;
    std::atomic<int> live{0};
    auto outcome = run_subagent_workers(list, bodies, parent, journal.hooks(), {}, &live);
    auto* panic = std::get_if<WorkerPanic>(&outcome);
    ASSERT_NE(panic, nullptr);
    EXPECT_EQ(panic->index, 1u);
    EXPECT_EQ(panic->what, "worker broke");
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"start 1", "start 2", "start 3"}));
    EXPECT_EQ(saw_cancel.load(), 2);
    EXPECT_EQ(live.load(), 0);
    EXPECT_FALSE(parent.is_cancelled());
}

TEST(SubagentWorkers, AWorkerThatCannotStartFailsAloneInItsPlace) {
    const auto list = tasks(3);
    std::vector<WorkerBody> bodies;
    for (std::size_t i = 0; i < list.size(); ++i)
        bodies.emplace_back(
            [&, i](const CancellationToken&) { return done(list[i], "r" + std::to_string(i + 1)); });
    int attempt = 0;
    const WorkerStarter refuse_second = [&](std::function<void()> body) {
        if (++attempt == 2) return std::error_code(EAGAIN, std::generic_category());
        return start_worker_thread(std::move(body));
    };
    Journal journal;
    std::atomic<int> live{0};
    const auto results = results_of(
        run_subagent_workers(list, bodies, CancellationToken(), journal.hooks(), refuse_second, &live));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].ok);
    EXPECT_FALSE(results[1].ok);
    EXPECT_EQ(results[1].task, list[1]);
    EXPECT_EQ(results[1].error,
              std::string(kWorkerStartFailurePrefix) + std::generic_category().message(EAGAIN));
    EXPECT_EQ(results[2].result, "r3");
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"start 1", "start 2", "start 3", "result 1 ok",
                                                       "result 2 failed", "result 3 ok"}));
    EXPECT_EQ(live.load(), 0);
}

}  // namespace
}  // namespace brackwen::subagents
