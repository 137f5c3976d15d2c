// Bodies that answer later (another thread, a completion callback) and where
// the dispatcher runs a body: the call is still answered exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "commands/bindings.h"
#include "commands/dispatcher.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace brackwen::commands {
namespace {

using nlohmann::json;

// Every delivery of one call, in order.
struct Deliveries {
    // Guards replies, which pool threads append to while the test thread reads.
    std::mutex mutex;
    std::vector<Reply> replies;
    std::promise<void> first;
    // Must stay below first: members are initialized in declaration order, and this one takes its
    // future from it.
    std::future<void> first_future = first.get_future();

    // The sink keeps a pointer to this object, so a Deliveries must stay at its address and
    // outlive the call it belongs to.
    ReplySink sink() {
        return ReplySink([this](Reply r) {
            std::lock_guard lock(mutex);
            replies.push_back(std::move(r));
            // Setting a promise twice throws, so only the first reply does it. Later ones are
            // still recorded, which lets count expose a double answer.
            if (replies.size() == 1) first.set_value();
        });
    }
    // The time limit turns a reply that never comes into a failed test instead of a hang.
    bool wait() { return first_future.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return replies.size();
    }
    Reply only() {
        std::lock_guard lock(mutex);
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? Reply::error("(none)") : replies.front();
    }
};

// A main loop of the test's own: posted work waits until `run_all`.
class QueuedMain final : public MainExecutor {
  public:
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    // Answers with the flag the test sets, not with the real thread, so one thread can play both
    // roles.
    bool on_main_thread() const override { return here; }
    std::size_t waiting() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    // Each piece of work is taken out under the lock but run without it, since work that posts
    // again would lock the same mutex twice. The loop looks at the queue anew each time, so such
    // work runs too.
    void run_all() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }
    bool here = false;

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

class DeferredReplies : public ::testing::Test {
  protected:
    bool dispatch(const std::string& name, json payload, Deliveries& d) {
        // "main" is the label of the calling window, which
        // MainThreadBodiesRunInsideTheCallOnlyOnTheMainThread sees arrive in its body.
        CommandCall call{name, std::move(payload), "main", nullptr, d.sink()};
        return dispatch_command(table, call, env);
    }
    // Gives empty text when no log was written, since a stream that failed to open yields nothing.
    std::string debug_log() {
        std::ifstream in(home.path() / "logs" / "debug.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    brackwen::testing::TempDir home{"brackwen-deferred"};
    brackwen::testing::EnvGuard env_guard;
    CommandTable table;
    QueuedMain main;
    // The pools are declared after the table and the main loop and so are destroyed before them.
    // The single thread of the serial pool is what keeps its work in order.
    WorkerPool runtime{{.name = "test-runtime", .min_threads = 1, .max_threads = 1}};
    WorkerPool blocking{{.name = "test-blocking", .min_threads = 0, .max_threads = 8}};
    WorkerPool serial{{.name = "test-serial", .min_threads = 0, .max_threads = 1}};
    // Holds plain pointers to the members above, which therefore have to live as long as it is
    // used.
    DispatchEnv env{&main, nullptr, &runtime, &blocking, &serial};

    void SetUp() override { env_guard.set("BRACKWEN_HOME", home.path().string()); }
};

TEST_F(DeferredReplies, ABodyAnswersLaterFromAnotherThreadOrACompletionCallback) {
    // The reply is held by a thread the body starts, or by a callback list
    // that a later event runs; both modes answer once, after the dispatch.
    std::vector<DeferredReply> callbacks;
    // Declared outside the body so that the test can join the thread the body starts.
    std::thread worker;
    bind_deferred<arg::Text>(
        table, {"test_thread_answer"}, {"text"}, [&](std::string text, DeferredReply reply) {
            // The thread takes its own copies of the text and the reply, because the body returns
            // at once and its parameters end with it.
            worker = std::thread([text, reply] { reply.answer(Reply::json(json(text).dump())); });
        });
    bind_deferred<arg::Text>(table, {"test_callback_answer"}, {"text"},
                             [&](std::string, DeferredReply reply) { callbacks.push_back(reply); });

    Deliveries by_thread;
    ASSERT_TRUE(dispatch("test_thread_answer", {{"text", "t"}}, by_thread));
    ASSERT_TRUE(by_thread.wait());
    // Joining here also makes worker not joinable, which the last check of this test depends on.
    worker.join();
    EXPECT_EQ(by_thread.only().data, R"("t")");

    Deliveries by_callback;
    ASSERT_TRUE(dispatch("test_callback_answer", {{"text", "c"}}, by_callback));
    EXPECT_EQ(by_callback.count(), 0u) << "the body returned without answering";
    ASSERT_EQ(callbacks.size(), 1u);
    // reply_of turns the result into a reply holding JSON text, so c! arrives with quotes around
    // it.
    callbacks.front().answer(reply_of(Result<std::string>("c!")));  // the completion fires
    EXPECT_EQ(by_callback.only().data, R"("c!")");
    // Argument failures never reach a deferred body.
    Deliveries refused;
    ASSERT_TRUE(dispatch("test_thread_answer", json::object(), refused));
    EXPECT_EQ(refused.only().data, "command test_thread_answer missing required key text");
    // The thread was joined above, so a joinable worker would mean that the body ran again and
    // started a new one.
    EXPECT_FALSE(worker.joinable());
}

TEST_F(DeferredReplies, ASecondAnswerIsRefusedAndLogged) {
    // An optional, so that the test can destroy the last copy at a moment of its choosing.
    std::optional<DeferredReply> kept;
    bind_deferred<>(table, {"test_twice"}, {}, [&](DeferredReply reply) {
        EXPECT_TRUE(reply.answer(Reply::json("1")));
        EXPECT_FALSE(reply.answer(Reply::json("2")));
        // Copies share one state: the answer given through the body's reply shows up as answered
        // in this one.
        kept = reply;
    });
    Deliveries d;
    ASSERT_TRUE(dispatch("test_twice", json::object(), d));
    EXPECT_TRUE(kept->answered());
    EXPECT_FALSE(kept->answer(Reply::error("late")));
    kept.reset();  // the last copy going away adds nothing either
    EXPECT_EQ(d.count(), 1u);
    EXPECT_EQ(d.only().data, "1");
    const std::string log = debug_log();
    std::size_t refusals = 0;
    // Starts each search one character after the last match, so every refusal is counted once.
    for (std::size_t at = log.find("refused a second reply command=test_twice"); at != std::string::npos;
         at = log.find("refused a second reply command=test_twice", at + 1))
        ++refusals;
    // The two are the "2" from inside the body and the "late" from the kept copy. Dropping that
    // copy after an answer logs no refusal.
    EXPECT_EQ(refusals, 2u) << log;
    EXPECT_NE(log.find("[WARN]"), std::string::npos) << log;
}

TEST_F(DeferredReplies, TwoThreadsAnsweringAtOnceDeliverOneReply) {
    // Repeated because a race may not show in a single round. Each round uses a new reply and a
    // new record.
    for (int round = 0; round < 50; ++round) {
        Deliveries d;
        // Built straight on the sink, without a dispatch, so the threads compete for nothing but
        // the reply itself. They hold it by reference and must be joined before the round ends.
        DeferredReply reply(d.sink());
        std::atomic<int> won{0};
        std::vector<std::thread> racers;
        for (int i = 0; i < 4; ++i) {
            // The number is captured by value, since the loop goes on changing i while the threads
            // run.
            racers.emplace_back([&, i] {
                if (reply.answer(Reply::json(std::to_string(i)))) won.fetch_add(1);
            });
        }
        for (auto& t : racers)
            t.join();
        // The winners and the deliveries are counted apart: one thread must be told that it won,
        // and one reply must arrive.
        EXPECT_EQ(won.load(), 1);
        EXPECT_EQ(d.count(), 1u);
    }
}

TEST_F(DeferredReplies, AReplyDroppedUnansweredFailsTheCallOnce) {
    // The expected texts show where the wording comes from: an asynchronous command uses its own
    // worker prefix, a synchronous one its name.
    struct Case {
        CommandSpec spec;
        std::string text;
    } cases[] = {
        {{"test_dropped_sync"}, "Command test_dropped_sync failed: no reply was produced"},
        {{"test_dropped_async", Mode::async, "Test worker failed: "},
         "Test worker failed: no reply was produced"},
        {{"test_dropped_main", Mode::sync, "", RunOn::main},
         "Command test_dropped_main failed: no reply was produced"},
    };
    for (auto& c : cases) {
        // The body takes the reply by value and returns, so its last copy goes away unanswered,
        // and that has to produce the error.
        bind_deferred<>(table, c.spec, {}, [](DeferredReply) {});
        Deliveries d;
        ASSERT_TRUE(dispatch(c.spec.name, json::object(), d));
        // Needed for the RunOn::main case, whose body was posted because the main loop's flag is
        // false. For the others the queue is empty and this returns at once.
        main.run_all();
        // The asynchronous case is answered from a pool thread, so its reply may not be there yet.
        ASSERT_TRUE(d.wait()) << c.spec.name;
        EXPECT_EQ(d.only().data, c.text);
        EXPECT_EQ(d.only().kind, Reply::Kind::error);
    }
}

TEST_F(DeferredReplies, ABodyThatThrowsAfterAnsweringKeepsItsFirstAnswer) {
    // The exception comes when the call is already answered, so the failure made from it must not
    // reach the caller.
    bind_deferred<>(table, {"test_throws_late", Mode::async, "Test worker failed: "}, {},
                    [](DeferredReply reply) {
                        reply.answer(Reply::json("true"));
                        throw std::runtime_error("after the answer");
                    });
    // With no answer given, the exception's own text becomes the reply, after the worker prefix.
    bind_deferred<>(table, {"test_throws_early", Mode::async, "Test worker failed: "}, {},
                    [](DeferredReply) { throw std::runtime_error("before any answer"); });
    Deliveries late, early;
    ASSERT_TRUE(dispatch("test_throws_late", json::object(), late));
    ASSERT_TRUE(dispatch("test_throws_early", json::object(), early));
    ASSERT_TRUE(late.wait());
    ASSERT_TRUE(early.wait());
    EXPECT_EQ(late.only().data, "true");
    EXPECT_EQ(early.only().data, "Test worker failed: before any answer");
}

// A synchronous command on the blocking pool keeps its contract but leaves
// the calling thread free while its body works.
TEST_F(DeferredReplies, ASynchronousCommandOnTheBlockingPoolLeavesTheCallerFree) {
    std::promise<void> release;
    // A shared future can be waited on by several runs of the body and stays ready once released,
    // so the later call with an empty address passes straight through.
    std::shared_future<void> released = release.get_future().share();
    // Starts as true, so the check at the end fails if the body never ran.
    std::atomic<bool> on_caller{true};
    const auto caller = std::this_thread::get_id();
    bind<arg::Text>(table, {"test_slow_list", Mode::sync, "", RunOn::blocking}, {"baseUrl"},
                    [&, released](std::string url) -> Result<std::string> {
                        on_caller = std::this_thread::get_id() == caller;
                        released.wait();
                        if (url.empty()) return make_error("Base URL is required");
                        return url;
                    });
    bind<>(table, {"test_quick_read"}, {}, [] { return true; });

    Deliveries slow;
    ASSERT_TRUE(dispatch("test_slow_list", {{"baseUrl", "http://m/v1"}}, slow));
    // The held call answers nothing yet, and the next call is answered
    // inside its own dispatch.
    Deliveries quick;
    ASSERT_TRUE(dispatch("test_quick_read", json::object(), quick));
    EXPECT_EQ(quick.count(), 1u);
    // Checked before the release: the slow body cannot have passed its wait, so a reply here would
    // be wrong.
    EXPECT_EQ(slow.count(), 0u);
    release.set_value();
    ASSERT_TRUE(slow.wait());
    EXPECT_EQ(slow.only().data, R"("http://m/v1")");
    EXPECT_FALSE(on_caller.load());

    // Argument failures still come from the dispatcher's own call; body
    // errors and throws keep the synchronous texts.
    Deliveries missing;
    ASSERT_TRUE(dispatch("test_slow_list", json::object(), missing));
    // Counted right after the dispatch, with no wait, which shows that the refusal was delivered
    // inside the call.
    EXPECT_EQ(missing.count(), 1u);
    EXPECT_EQ(missing.only().data, "command test_slow_list missing required key baseUrl");
    Deliveries failed;
    // An empty address is a valid text argument, so this reaches the body, whose error arrives
    // without a prefix.
    ASSERT_TRUE(dispatch("test_slow_list", {{"baseUrl", ""}}, failed));
    ASSERT_TRUE(failed.wait());
    EXPECT_EQ(failed.only().data, "Base URL is required");
}

TEST_F(DeferredReplies, MainThreadBodiesRunInsideTheCallOnlyOnTheMainThread) {
    std::vector<std::string> ran;
    // The window argument has an empty key because it is not read from the payload: the label
    // comes from the call.
    bind<arg::Window>(table, {"window.test_op", Mode::sync, "", RunOn::main}, {""}, [&](std::string label) {
        ran.push_back(label);
        return true;
    });
    // From the main thread: inside the dispatcher's call.
    main.here = true;
    Deliveries inline_call;
    ASSERT_TRUE(dispatch("window.test_op", json::object(), inline_call));
    EXPECT_EQ(inline_call.count(), 1u);
    EXPECT_EQ(main.waiting(), 0u);
    // From elsewhere: posted, and answered when the main loop runs it.
    main.here = false;
    Deliveries posted;
    ASSERT_TRUE(dispatch("window.test_op", json::object(), posted));
    EXPECT_EQ(posted.count(), 0u);
    EXPECT_EQ(main.waiting(), 1u);
    // Runs the posted body on the test thread, as a main loop would on its next turn.
    main.run_all();
    EXPECT_EQ(posted.only().data, "true");
    // Both ways of running hand the body the same label, the one that dispatch put into the call.
    EXPECT_EQ(ran, (std::vector<std::string>{"main", "main"}));
}

TEST_F(DeferredReplies, SerialBodiesRunOffTheCallerOneAtATimeInArrivalOrder) {
    // The first body is held until every call has arrived: the later ones
    // must neither overtake it nor run beside it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto caller = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> on_caller{false};
    bind<arg::Unsigned>(table, {"test_serial_save", Mode::sync, "", RunOn::serial}, {"n"},
                        [&, released](std::uint64_t n) {
                            // fetch_add returns the count before this body came in, so anything
                            // but 0 means that another one was still running.
                            if (running.fetch_add(1) != 0) overlapped = true;
                            if (std::this_thread::get_id() == caller) on_caller = true;
                            // Only the first call waits. The others are held back by the queue
                            // alone, which is what the test is about.
                            if (n == 0) released.wait();
                            {
                                std::lock_guard lock(mutex);
                                order.push_back(static_cast<int>(n));
                            }
                            running.fetch_sub(1);
                            // The returned text becomes a JSON string, so call 3 is answered with
                            // "3" in quotes.
                            return std::to_string(n);
                        });
    constexpr int kCalls = 6;
    // Held by pointer because each sink remembers the address of its Deliveries, and a growing
    // vector would otherwise have to move them.
    std::vector<std::unique_ptr<Deliveries>> calls;
    for (int n = 0; n < kCalls; ++n) {
        calls.push_back(std::make_unique<Deliveries>());
        ASSERT_TRUE(dispatch("test_serial_save", {{"n", n}}, *calls.back()));
    }
    // Nothing is answered inside the calls: the held first body blocks the rest.
    for (auto& d : calls)
        EXPECT_EQ(d->count(), 0u);
    // The shutdown drain sees the queue busy, then idle once the saves ran.
    EXPECT_FALSE(serial.wait_idle(std::chrono::milliseconds(50)));
    release.set_value();
    EXPECT_TRUE(serial.wait_idle(std::chrono::seconds(10)));
    // Each caller must get its own number back, not just some reply.
    for (int n = 0; n < kCalls; ++n) {
        ASSERT_TRUE(calls[n]->wait()) << n;
        EXPECT_EQ(calls[n]->only().data, "\"" + std::to_string(n) + "\"");
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(on_caller.load());
}

TEST(DeferredRows, TheModelListAnswersFromTheBlockingPoolWithItsSynchronousContract) {
    const CommandTable table = build_command_table();
    const auto entry = table.find("ai_fetch_provider_models");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->mode, Mode::sync);
    // Only the place where the body runs differs from a plain synchronous command. The mode and
    // the empty prefix stay, so callers see the same replies and error texts.
    EXPECT_EQ(entry->run_on, RunOn::blocking);
    EXPECT_EQ(entry->worker_prefix, "");
    // The session file commands keep their synchronous contract on the
    // serial pool; every other bound row keeps the place its mode gives it.
    const std::set<std::string> session_rows = {"ai_read_workspace_sessions", "ai_write_workspace_sessions",
                                                "ai_create_workspace_session", "ai_select_workspace_session",
                                                "ai_inspect_workspace_session_runs"};
    for (const auto& name : table.names()) {
        // Already checked above, and the only row expected on the blocking pool.
        if (name == "ai_fetch_provider_models") continue;
        const auto row = table.find(name);
        EXPECT_EQ(row->run_on, session_rows.contains(name) ? RunOn::serial : RunOn::by_mode) << name;
        if (session_rows.contains(name)) {
            EXPECT_EQ(row->mode, Mode::sync) << name;
        }
    }
}

}  // namespace
}  // namespace brackwen::commands
