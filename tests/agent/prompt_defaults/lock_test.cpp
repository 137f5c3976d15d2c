// The lock file shared with the other program, and many processes and threads
// synchronising one user directory at once.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "agent/prompt_defaults/seams.h"
#include "fixture.h"
#include "support/process_runner.h"

namespace brackwen::prompt_defaults::test {
namespace {

using brackwen::testing::ProcessOutcome;
using brackwen::testing::ProcessSpec;
using brackwen::testing::run_process;

// True once someone else holds the lock file.
bool lock_is_held(const fs::path& path) {
    // Without O_CREAT the probe never creates the file itself; a lock file that does not exist yet
    // counts as not held.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    // LOCK_NB makes the probe return at once. Only EWOULDBLOCK means that someone else holds the
    // lock; if the probe gets the lock itself, the close below gives it back.
    bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

const std::string TIMED_OUT =
    "Timed out waiting for Agent prompt synchronization lock: Resource temporarily unavailable (os error 11)";

TEST_F(PromptDefaultsTest, LockHeldByAnotherProcessTimesOut) {
    // flock(1) can create the lock file but not the folder around it.
    fs::create_directories(agents());
    const auto lock_path = agents() / ".defaults-sync.lock";
    // flock(1) holds the lock until the run has given up: a fixed hold time
    // would race with a run slowed down by a loaded machine.
    const auto done = home() / "run-finished";
    // Written by the thread below and read only after join(), so it needs no lock.
    ProcessOutcome holder;
    std::thread t([&] {
        ProcessSpec spec;
        spec.program = "flock";
        // The word after the script becomes $0 and the path becomes $1, so the path needs no
        // quoting inside the script.
        spec.args = {lock_path.string(), "sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.05; done", "sh",
                     done.string()};
        // Upper limit for the holder in case the marker file never appears.
        spec.timeout = std::chrono::milliseconds(60000);
        holder = run_process(spec);
    });
    // Polls up to 500 times with 10 ms between tries, about 5 seconds, because the holder needs
    // time to start and take the lock.
    for (int i = 0; i < 500 && !lock_is_held(lock_path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!lock_is_held(lock_path)) {
        // The marker ends the shell loop so that join() can return. FAIL() leaves the function,
        // and destroying a thread that is still joinable would terminate the whole test program.
        put(done, "");
        t.join();
        FAIL() << "flock(1) did not take the lock: " << holder.err << holder.spawn_error;
    }

    auto start = std::chrono::steady_clock::now();
    auto failed = sync_agent_prompt_defaults_locked();
    auto waited = std::chrono::steady_clock::now() - start;
    // The holder is released and joined before the first ASSERT, which could otherwise return with
    // the thread still running.
    put(done, "");
    t.join();
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->message, TIMED_OUT);
    EXPECT_FALSE(failed->use_embedded_defaults);
    EXPECT_GE(waited, std::chrono::milliseconds(4900));  // 100 attempts with 50 ms after each
    EXPECT_EQ(holder.exit_code, 0) << holder.err << holder.spawn_error;
    // The run that timed out must not have written any prompt without the lock.
    EXPECT_FALSE(fs::exists(agents() / "agent.md"));
    // Once the other process is gone the lock is free again.
    EXPECT_FALSE(sync_agent_prompt_defaults_locked().has_value());
    EXPECT_TRUE(fs::exists(agents() / "agent.md"));
}

TEST_F(PromptDefaultsTest, LockRetriesUseTheInjectedSleeper) {
    fs::create_directories(agents());
    const auto lock_path = agents() / ".defaults-sync.lock";
    // flock() locks belong to the open file description, not to the process, so this descriptor
    // blocks the run below even though both are in one process.
    int held = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    std::vector<std::chrono::milliseconds> sleeps;
    PromptDefaultsSeams s;
    // Records each wait instead of sleeping, so the full 100 attempts take almost no real time.
    s.sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };
    ScopedPromptDefaultsSeams seams(s);

    auto failed = sync_agent_prompt_defaults_locked();
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->message, TIMED_OUT);
    EXPECT_EQ(sleeps.size(), 100u);
    EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](auto d) { return d.count() == 50; }));

    // Released on the 51st attempt: the run goes on and sleeps no more.
    sleeps.clear();
    s.sleep = [&](std::chrono::milliseconds d) {
        sleeps.push_back(d);
        // Closing the only descriptor drops the lock during the 50th wait, so attempt 51 succeeds
        // and the count stays at 50.
        if (sleeps.size() == 50) ::close(held);
    };
    ScopedPromptDefaultsSeams releasing(s);
    EXPECT_FALSE(sync_agent_prompt_defaults_locked().has_value());
    EXPECT_EQ(sleeps.size(), 50u);
    EXPECT_TRUE(fs::exists(agents() / "agent.md"));
    // The file serves only as something to lock; nothing is written into it.
    EXPECT_EQ(read_bytes(lock_path), "");
}

TEST_F(PromptDefaultsTest, LockPathThatCannotBeOpenedFailsAtOnce) {
    // A folder in place of the lock file makes opening it for writing fail with EISDIR.
    fs::create_directories(agents() / ".defaults-sync.lock");
    int sleeps = 0;
    PromptDefaultsSeams s;
    s.sleep = [&](std::chrono::milliseconds) { ++sleeps; };
    ScopedPromptDefaultsSeams seams(s);
    auto failed = sync_agent_prompt_defaults_locked();
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->message,
              "Unable to open Agent prompt synchronization lock: Is a directory (os error 21)");
    // Only a busy lock is worth waiting for; a failed open is reported without a single retry.
    EXPECT_EQ(sleeps, 0);
    EXPECT_FALSE(fs::exists(agents() / "agent.md"));
}

TEST_F(PromptDefaultsTest, ThreadsOfOneProcessTakeTurns) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // 8 threads with 10 runs each make 80 runs. Whichever comes first does the work and the
        // other 79 find nothing to do, hence the single INFO line expected below.
        threads.emplace_back([&] {
            for (int j = 0; j < 10; ++j)
                if (sync_agent_prompt_defaults_locked()) ++failures;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(read_bytes(state_path()), current_state_text());
    EXPECT_EQ(lines_with("INFO", "Agent prompt defaults synchronized").size(), 1u);
}

TEST_F(PromptDefaultsTest, ManyProcessesAndThreadsAgreeOnOneUserDirectory) {
    // The recorded hashes are made-up digits from an older version, so all three edited files
    // count as outdated and each must be backed up and replaced exactly once.
    put(state_path(),
        "{\"schemaVersion\":2,\"packageVersion\":\"0.6.1\",\"appliedDefaults\":{\"agent.md\":\"" +
            std::string(64, '1') + "\",\"ask.md\":\"" + std::string(64, '2') + "\",\"plan.md\":\"" +
            std::string(64, '3') + "\"}}");
    for (const auto* n : {"agent.md", "ask.md", "plan.md"})
        put(agents() / n, std::string("edited ") + n + "\n");

    constexpr int kProcesses = 8;
    // Sized up front so that each thread writes its own element and the vector never reallocates.
    std::vector<ProcessOutcome> outcomes(kProcesses);
    std::vector<std::thread> starters;
    for (int i = 0; i < kProcesses; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        starters.emplace_back([&, i] {
            ProcessSpec spec;
            spec.program = PROMPT_DEFAULTS_STRESS_CHILD;
            // 4 threads with 25 runs each, in 8 processes, make 800 runs competing for one
            // directory.
            spec.args = {"4", "25"};
            spec.env["BRACKWEN_HOME"] = home().string();
            spec.timeout = std::chrono::milliseconds(100000);
            outcomes[i] = run_process(spec);
        });
    }
    for (auto& t : starters)
        t.join();
    for (const auto& o : outcomes) {
        EXPECT_EQ(o.exit_code, 0) << o.err << o.spawn_error;
        // The child prints each failed run to stderr, so an empty stream means that no run failed.
        EXPECT_EQ(o.err, "");
    }
    EXPECT_EQ(read_bytes(state_path()), current_state_text());
    for (const auto* n : {"agent.md", "ask.md", "plan.md"}) {
        EXPECT_EQ(read_bytes(agents() / n), builtin(n)) << n;
        int count = 0;
        for (const auto& b : backups_of_kind(agents(), "bak")) {
            // The dot after the name ties a backup to its prompt file. A second backup, or one
            // holding the packaged text, would mean that two runs both replaced the file.
            if (b.filename().string().starts_with(std::string(n) + ".")) {
                ++count;
                EXPECT_EQ(read_bytes(b), std::string("edited ") + n + "\n");
            }
        }
        EXPECT_EQ(count, 1) << n;
    }
    EXPECT_EQ(list(agents() / "backups").size(), 3u);
    // Names ending in .tmp would be leftovers of a write that was not completed or cleaned up.
    for (const auto& e : fs::recursive_directory_iterator(agents())) {
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
    }
    EXPECT_EQ(lines_with("INFO", "Agent prompt defaults synchronized").size(), 1u);
}

TEST_F(PromptDefaultsTest, ARunEndedByAnExceptionPoisonsTheLock) {
    // Poisoning lasts for the rest of the process, as the child's second run shows, so it happens
    // in a child; here it would make later locked runs fail.
    ProcessSpec spec;
    spec.program = PROMPT_DEFAULTS_STRESS_CHILD;
    spec.args = {"poison"};
    spec.env["BRACKWEN_HOME"] = home().string();
    auto outcome = run_process(spec);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err << outcome.spawn_error;
    EXPECT_EQ(
        outcome.out,
        "Agent prompt synchronization failed: injected\nAgent prompt synchronization lock is poisoned\n");
    // The lock file was closed with the failed run: another process runs normally.
    EXPECT_FALSE(sync_agent_prompt_defaults_locked().has_value());
}

}  // namespace
}  // namespace brackwen::prompt_defaults::test
