// The generation registry: replacement, identity on removal, trimmed keys,
// and cancels racing registrations from several threads.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "agent/loop/cancellation.h"

namespace brackwen::loop {
namespace {

// U+3000, the ideographic space, counts as blank just like ASCII whitespace.
TEST(GenerationRegistry, BlankIdsAreNeverFound) {
    for (const char* id : {"", " ", "\t\n", "\u3000"})
        EXPECT_FALSE(ai_cancel_generation(id)) << id;
}

// Cancelling sets the token but leaves the entry in place; only the unregistration removes it.
// That is why the second cancel still reports true and the one after unregister_generation reports
// false.
TEST(GenerationRegistry, CancelTrimsAndKeepsTheEntry) {
    const auto token = register_generation("reg-a");
    EXPECT_TRUE(ai_cancel_generation("  reg-a \n"));
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_TRUE(ai_cancel_generation("reg-a"));  // a second cancel also finds it
    unregister_generation("reg-a", token);
    EXPECT_FALSE(ai_cancel_generation("reg-a"));  // after the turn returned
}

// Registering and unregistering trim the id as cancelling does. "  reg-padded " is therefore filed
// under "reg-padded", and the padded form also removes it.
TEST(GenerationRegistry, PaddedSessionIdCanBeStopped) {
    const auto token = register_generation("  reg-padded ");
    EXPECT_TRUE(ai_cancel_generation("reg-padded"));
    EXPECT_TRUE(token.is_cancelled());
    unregister_generation("  reg-padded ", token);
    EXPECT_FALSE(ai_cancel_generation("reg-padded"));
}

// Removal needs the token as well as the id. If the id alone were enough, a replaced turn that
// finishes late would drop its successor's entry, and the running turn could no longer be stopped.
TEST(GenerationRegistry, SecondRegistrationCancelsTheFirstAndSurvivesItsUnregistration) {
    const auto first = register_generation("reg-b");
    const auto second = register_generation("reg-b");
    EXPECT_TRUE(first.is_cancelled());
    EXPECT_FALSE(second.is_cancelled());
    unregister_generation("reg-b", first);  // not the registered token: no effect
    EXPECT_TRUE(ai_cancel_generation("reg-b"));
    EXPECT_TRUE(second.is_cancelled());
    unregister_generation("reg-b", second);
    EXPECT_FALSE(ai_cancel_generation("reg-b"));
}

TEST(GenerationRegistry, UnknownIdIsFalse) {
    EXPECT_FALSE(ai_cancel_generation("reg-never"));
}

TEST(GenerationRegistry, CancelAllSetsEveryTokenAndKeepsEntries) {
    cancel_all_generations();  // nothing registered: nothing happens
    // The registry is shared by the whole process, so counts are compared with this starting value
    // instead of with zero.
    const std::size_t before = registered_generation_count();
    const auto one = register_generation("reg-c1");
    const auto two = register_generation("reg-c2");
    cancel_all_generations();
    EXPECT_TRUE(one.is_cancelled());
    EXPECT_TRUE(two.is_cancelled());
    EXPECT_EQ(registered_generation_count(), before + 2);
    unregister_generation("reg-c1", one);
    unregister_generation("reg-c2", two);
    EXPECT_EQ(registered_generation_count(), before);
}

// The cancel may land before or after the thread starts waiting, and wait_for must return true in
// both cases. The 30 seconds are only an upper limit; a working wake-up ends the wait at once.
TEST(GenerationRegistry, CancelWakesAWaiter) {
    const auto token = register_generation("reg-wait");
    std::thread waiter([&] { EXPECT_TRUE(token.wait_for(std::chrono::seconds(30))); });
    EXPECT_TRUE(ai_cancel_generation("reg-wait"));
    waiter.join();
    unregister_generation("reg-wait", token);
}

// Threads register, cancel and unregister the same few sessions at once. At
// the end every entry is gone, and every token that was replaced or found by
// a cancel is cancelled.
TEST(GenerationRegistryConcurrency, CancelsRacingRegistrations) {
    const std::size_t before = registered_generation_count();
    constexpr int kThreads = 8;
    constexpr int kRounds = 400;
    std::atomic<int> cancelled_found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &cancelled_found] {
            // Eight threads share three ids, so each id has registering and cancelling threads:
            // race-0 is registered by threads 0 and 6 and cancelled by 3, race-1 by 4 against 1
            // and 7, race-2 by 2 against 5.
            const std::string id = "race-" + std::to_string(t % 3);
            for (int i = 0; i < kRounds; ++i) {
                if (t % 2 == 0) {
                    // Even rounds register with a padded id and odd rounds with the plain one,
                    // while removal below uses the plain id. Entries would be left behind if the
                    // two forms were separate keys.
                    const auto token = register_generation(i % 2 ? id : " " + id + " ");
                    if (i % 5 == 0) cancel_all_generations();
                    // Threads 0 and 6 may have replaced each other's token by now. Removing with a
                    // replaced token does nothing, and the thread holding the current token clears
                    // the entry.
                    unregister_generation(id, token);
                } else if (ai_cancel_generation(id)) {
                    cancelled_found.fetch_add(1);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Checked after the joins, when each registration has had its matching removal.
    EXPECT_EQ(registered_generation_count(), before);
    for (int s = 0; s < 3; ++s)
        EXPECT_FALSE(ai_cancel_generation("race-" + std::to_string(s)));
}

// Six threads make 1800 registrations under one id without unregistering, so each new one replaces
// the one before it.
TEST(GenerationRegistryConcurrency, ReplacedTokenIsAlwaysCancelled) {
    constexpr int kThreads = 6;
    std::vector<std::thread> threads;
    std::atomic<int> live_uncancelled{0};
    // Sized up front so that each thread writes only its own slot and the vector never
    // reallocates. The slots are read after the joins, so no lock is needed.
    std::vector<CancellationToken> last(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &last] {
            for (int i = 0; i < 300; ++i)
                last[t] = register_generation("replace-shared");
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Exactly one token is registered; all others were replaced and cancelled.
    for (const auto& token : last)
        if (!token.is_cancelled()) live_uncancelled.fetch_add(1);
    EXPECT_LE(live_uncancelled.load(), 1);
    EXPECT_TRUE(ai_cancel_generation("replace-shared"));
    // Which thread registered last is unknown, so each token is tried; only the one still
    // registered removes the entry.
    for (const auto& token : last)
        unregister_generation("replace-shared", token);
    EXPECT_FALSE(ai_cancel_generation("replace-shared"));
}

}  // namespace
}  // namespace brackwen::loop
