#include "base/cancel.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace brackwen {
namespace {

TEST(CancellationToken, CopiesShareOneStateAndStaySet) {
    CancellationToken a;
    CancellationToken b = a;
    EXPECT_FALSE(b.is_cancelled());
    a.cancel();
    a.cancel();
    EXPECT_TRUE(b.is_cancelled());
    EXPECT_TRUE(a.same_as(b));
    EXPECT_FALSE(a.same_as(CancellationToken()));
}

TEST(CancellationToken, WaitEndsOnCancelFromAnotherThread) {
    CancellationToken token;
    std::thread t([token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        token.cancel();
    });
    EXPECT_TRUE(token.wait_for(std::chrono::hours(1)));
    t.join();
    EXPECT_FALSE(CancellationToken().wait_for(std::chrono::milliseconds(1)));
}

TEST(CancellationToken, WakersRunOnceAndNotAfterRemoval) {
    CancellationToken token;
    std::atomic<int> kept{0};
    std::atomic<int> removed{0};
    auto keep = token.add_waker([&] { ++kept; });
    {
        auto gone = token.add_waker([&] { ++removed; });
    }
    token.cancel();
    token.cancel();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(removed, 0);
    // Registered after the cancel: called at once.
    int late = 0;
    auto after = token.add_waker([&] { ++late; });
    EXPECT_EQ(late, 1);
}

// Removing a registration whose waker runs on another thread returns only
// once that call has returned: what the waker uses may be destroyed right
// after the removal. The waker is held inside its call until the removal has
// had time to return; had it returned, it would have seen the call unfinished.
// The rounds then race removal and cancel freely (a sanitizer build sees a use
// after the removal).
TEST(CancellationToken, RemovingARegistrationWaitsForItsRunningWaker) {
    {
        CancellationToken token;
        std::promise<void> entered;
        std::promise<void> go;
        std::atomic<bool> call_returned{false};
        auto reg = token.add_waker([&entered, &call_returned, gate = go.get_future().share()] {
            entered.set_value();
            gate.wait();
            call_returned.store(true);
        });
        std::thread canceller([token] { token.cancel(); });
        entered.get_future().wait();
        auto removed = std::async(std::launch::async, [&reg, &call_returned] {
            reg.reset();
            return call_returned.load();
        });
        const bool returned_early = removed.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;
        go.set_value();
        canceller.join();
        EXPECT_FALSE(returned_early) << "reset() returned while the waker was still running";
        EXPECT_TRUE(removed.get()) << "reset() returned before the waker's call did";
    }
    for (int round = 0; round < 50; ++round) {
        CancellationToken token;
        auto alive = std::make_unique<std::atomic<int>>(0);
        auto* counter = alive.get();
        auto reg = token.add_waker([counter] { counter->fetch_add(1); });
        std::thread canceller([token] { token.cancel(); });
        reg.reset();
        alive.reset();  // the waker must not touch it any more
        canceller.join();
    }
}

// A released registration does not wait for a call of its waker running on
// another thread: the call goes on with what the waker owns, which goes
// with the waker once the call has returned. Released before any cancel, the
// waker is never called.
TEST(CancellationToken, ReleasingARegistrationLeavesItsRunningWakerToFinish) {
    CancellationToken token;
    std::promise<void> entered;
    std::promise<void> go;
    auto owned = std::make_shared<std::atomic<int>>(0);
    const std::weak_ptr<std::atomic<int>> watch = owned;
    auto reg = token.add_waker([owned, &entered, gate = go.get_future().share()] {
        entered.set_value();
        gate.wait();
        owned->fetch_add(1);
    });
    owned.reset();
    std::thread canceller([token] { token.cancel(); });
    entered.get_future().wait();
    auto released = std::async(std::launch::async, [&reg] { reg.release(); });
    const bool waited = released.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
    EXPECT_FALSE(waited) << "release() waited for the running waker";
    EXPECT_FALSE(watch.expired());
    go.set_value();
    canceller.join();
    released.wait();
    EXPECT_TRUE(watch.expired());

    CancellationToken other;
    int calls = 0;
    auto unused = other.add_waker([&] { ++calls; });
    unused.release();
    unused.release();
    other.cancel();
    EXPECT_EQ(calls, 0);
}

// A waker that drops its own registration while it runs goes on using what
// it holds (the text it reads after the drop is its own copy).
TEST(CancellationToken, AWakerMayDropItsOwnRegistration) {
    CancellationToken token;
    CancellationToken::WakerRegistration reg;
    std::string seen;
    reg = token.add_waker([&, text = std::string(64, 'w')] {
        reg.reset();
        seen = text;
    });
    auto other = token.add_waker([&] { seen += "+"; });
    token.cancel();
    EXPECT_EQ(seen, std::string(64, 'w') + "+");
    token.cancel();
    EXPECT_EQ(seen.size(), 65u);
}

// Whether `fd` is readable within `ms` milliseconds.
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && (p.revents & POLLIN) != 0;
}

TEST(CancellationToken, OneCancelWakesEveryPollOfItsWakeDescriptor) {
    CancellationToken token;
    const int fd = token.wake_fd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(token.wake_fd(), CancellationToken(token).wake_fd());
    EXPECT_FALSE(readable(fd, 0));
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (readable(fd, 60000)) ++woken;
        });
    token.cancel();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken, 4);
    // It stays readable: a poll that starts after the cancel ends at once.
    EXPECT_TRUE(readable(fd, 0));

    // Made after the cancel, it is readable from the start.
    CancellationToken late;
    late.cancel();
    ASSERT_GE(late.wake_fd(), 0);
    EXPECT_TRUE(readable(late.wake_fd(), 0));
}

// The descriptors of tokens that went away, cancelled or not, serve later
// tokens: a later token's starts unreadable, or readable when that token
// was cancelled first. Every other token is cancelled, the last to go away
// among them, so that the next token is likely to get a descriptor that a
// cancel wrote to.
TEST(CancellationToken, ALaterTokenGetsAnUnreadWakeDescriptor) {
    for (int round = 0; round < 3; ++round) {
        std::vector<CancellationToken> gone(4);
        for (std::size_t i = 0; i < gone.size(); ++i) {
            ASSERT_GE(gone[i].wake_fd(), 0);
            if (i % 2 == 1) gone[i].cancel();
        }
        gone.clear();
        CancellationToken fresh;
        ASSERT_GE(fresh.wake_fd(), 0) << round;
        EXPECT_FALSE(readable(fresh.wake_fd(), 0)) << round;
        fresh.cancel();
        EXPECT_TRUE(readable(fresh.wake_fd(), 0)) << round;
        CancellationToken cancelled_first;
        cancelled_first.cancel();
        ASSERT_GE(cancelled_first.wake_fd(), 0) << round;
        EXPECT_TRUE(readable(cancelled_first.wake_fd(), 0)) << round;
    }
}

}  // namespace
}  // namespace brackwen
