/*
 * Runs real commands through spawn_tool_process and checks what comes back: exit code, captured
 * output, the time-out and cancel flags, and what is left of the processes afterwards. Scripts
 * that should start go through run_sh, while start failures call spawn_tool_process directly to
 * read its message. The lookup of programs along PATH is also tested by itself. Some tests change
 * the environment or the handling of SIGPIPE for the whole process, so they must not share it with
 * other tests at the same time. The scripts rely on sh, python3, setsid and /proc.
 */
#include "agent/tools/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/cancel.h"
#include "platform/captured_run.h"
#include "platform/process.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace brackwen::tools {
namespace {

namespace fs = std::filesystem;
using brackwen::testing::EnvGuard;
using brackwen::testing::TempDir;
using platform::CommandEnvironment;
using platform::resolve_program_path;

// Runs the script in "/" and expects it to start. A failed start is recorded without ending the
// test, and the caller then gets a default result, so its own checks may fail as well.
ToolProcessResult run_sh(const std::string& script, std::uint32_t timeout = 30,
                         const CancellationToken* cancel = nullptr, const CommandEnvironment& env = {}) {
    auto result = spawn_tool_process("sh", {"-c", script}, "/", env, timeout, cancel);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.message());
    return result.ok() ? *result : ToolProcessResult{};
}

// A killed process can remain as a zombie (Z) until its parent collects it, so Z and X count as
// gone just like a process without a status.
bool is_gone(pid_t pid) {
    const auto status = platform::read_process_status(pid);
    return !status || status->state == 'Z' || status->state == 'X';
}

// The stream is a temporary and is closed at the end of its statement. That matters for programs:
// starting a file that is still open for writing fails on Linux.
void write_file(const fs::path& path, const std::string& text, bool executable) {
    std::ofstream(path) << text;
    if (executable) ::chmod(path.c_str(), 0755);
}

TEST(ProcessRunner, ReportsExitCodesOutputsAndSignals) {
    auto ok = run_sh("printf out; printf err >&2");
    EXPECT_EQ(ok.stdout_text, "out");
    EXPECT_EQ(ok.stderr_text, "err");
    EXPECT_EQ(ok.exit_code, 0);
    EXPECT_TRUE(ok.success);
    EXPECT_FALSE(ok.timed_out || ok.cancelled || ok.stdout_truncated || ok.stderr_truncated);

    auto three = run_sh("exit 3");
    EXPECT_EQ(three.exit_code, 3);
    EXPECT_FALSE(three.success);

    // The shell sends the signal to itself ($$). Death by a signal is reported as 128 plus its
    // number, and SIGSEGV is 11, hence 139.
    auto segv = run_sh("kill -SEGV $$");
    EXPECT_EQ(segv.exit_code, 139);
    EXPECT_FALSE(segv.success);
}

// A run stopped by the time-out has exit code 1, not 128 plus the signal that ended it. The limit
// is in seconds and the duration in milliseconds, so 1 means at least 1000.
TEST(ProcessRunner, StopsAtTheTimeOut) {
    auto run = run_sh("sleep 30", 1);
    EXPECT_TRUE(run.timed_out);
    EXPECT_FALSE(run.cancelled);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_FALSE(run.success);
    EXPECT_GE(run.duration_ms, 1000u);
}

// The token is cancelled 200 ms into a 30 second sleep, so the run is surely under way. It ends
// with a result whose cancelled flag is set and whose exit code is 1.
TEST(ProcessRunner, CancellationStopsTheRunAndWinsOverNothingElse) {
    CancellationToken token;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        token.cancel();
    });
    auto run = run_sh("sleep 30", 30, &token);
    canceller.join();
    EXPECT_TRUE(run.cancelled);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_FALSE(run.success);

    // The token stays cancelled, and a run that begins with such a token gives an error instead of
    // a result.
    auto again = spawn_tool_process("sh", {"-c", "true"}, "/", {}, 30, &token);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.message(), "AI generation cancelled");
}

// Exactly 20000 bytes are not truncated; the flag needs output beyond the cap. The 5000000 byte
// case is far larger than a pipe holds, so the rest must still be read and thrown away, or the
// script would block and not end successfully.
TEST(ProcessRunner, KeepsTwentyThousandBytesPerStream) {
    struct Case {
        const char* script;
        std::size_t size;
        bool truncated;
    } cases[] = {
        {"head -c 50000 /dev/zero | tr '\\0' a", 20000, true},
        {"head -c 20000 /dev/zero | tr '\\0' a", 20000, false},
        {"head -c 5000000 /dev/zero | tr '\\0' a", 20000, true},
    };
    for (const auto& c : cases) {
        auto run = run_sh(c.script);
        EXPECT_EQ(run.stdout_text.size(), c.size) << c.script;
        EXPECT_EQ(run.stdout_truncated, c.truncated) << c.script;
        EXPECT_TRUE(run.success);
    }
    auto err = run_sh("head -c 30000 /dev/zero | tr '\\0' b >&2");
    EXPECT_EQ(err.stderr_text.size(), 20000u);
    EXPECT_TRUE(err.stderr_truncated);
}

// The two bytes of é (octal 303 251) follow 19999 letters, so the cap leaves only the first. It is
// replaced by U+FFFD, which takes three bytes, and the text is then 20002 bytes long, above the
// cap itself.
TEST(ProcessRunner, ACharacterCutAtTheCapBecomesAReplacement) {
    auto run = run_sh("head -c 19999 /dev/zero | tr '\\0' a; printf '\\303\\251tail'");
    ASSERT_TRUE(run.stdout_truncated);
    EXPECT_EQ(run.stdout_text, std::string(19999, 'a') + "\xEF\xBF\xBD");
}

TEST(ProcessRunner, BackgroundProcessesEndWithTheRun) {
    // The first sleep stays in the shell's process group. The python process moves to a group of
    // its own, so a signal to the shell's group alone would miss it; the final sleep gives it time
    // to do so.
    auto run = run_sh(
        "sleep 300 & echo $!; python3 -c 'import os,time; os.setpgid(0, 0); time.sleep(300)' & echo $!; "
        "sleep 0.3");
    ASSERT_TRUE(run.success);
    const pid_t first = std::atoi(run.stdout_text.c_str());
    // The second number begins after the first line break; atoi stops at the end of each number.
    const pid_t second = std::atoi(run.stdout_text.substr(run.stdout_text.find('\n') + 1).c_str());
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    // Signals take effect with a delay, so the check is repeated for up to 1000 pauses of 1 ms.
    for (int i = 0; i < 1000 && !(is_gone(first) && is_gone(second)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(is_gone(first));
    EXPECT_TRUE(is_gone(second));
    EXPECT_EQ(platform::live_child_process_count(), 0u);
}

TEST(ProcessRunner, AnEscapedDaemonDoesNotHoldTheRun) {
    // The daemon starts a session of its own and keeps the pipes open; the
    // run returns after the grace period and the daemon lives on (this test
    // ends it). The CTest time-out guards against a hang.
    auto run = run_sh("setsid sleep 30 & echo $!; sleep 0.3");
    const pid_t daemon = std::atoi(run.stdout_text.c_str());
    // Must hold before the kill below: a pid of 0 would signal the test's own process group.
    ASSERT_GT(daemon, 0);
    EXPECT_TRUE(run.success);
    EXPECT_FALSE(is_gone(daemon));
    ::kill(daemon, SIGKILL);
}

TEST(ProcessRunner, StartFailuresNameTheResolvedProgram) {
    TempDir dir;
    // Executable but without a "#!" line, so it is found on PATH and the system then refuses to
    // run it with error 8.
    write_file(dir / "noshebang", "echo hi\n", true);
    EnvGuard env;
    env.set("PATH", dir.str() + ":" + std::getenv("PATH"));

    auto script = spawn_tool_process("noshebang", {}, "/", {}, 5, nullptr);
    ASSERT_FALSE(script.ok());
    EXPECT_EQ(script.message(), "Unable to start command `noshebang` via `" + (dir / "noshebang").string() +
                                    "`: Exec format error (os error 8)" + std::string(kNotExecutableHint));

    // No program is found, so the message has no "via" part. The missing working folder below
    // gives the same error 2, but there sh was resolved, and "via" tells the two apart.
    auto missing = spawn_tool_process("brackwen-no-such-program", {}, "/", {}, 5, nullptr);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.message(),
              "Unable to start command `brackwen-no-such-program`: No such file or directory (os error 2)");

    auto bad_cwd = spawn_tool_process("sh", {"-c", "true"}, dir / "missing", {}, 5, nullptr);
    ASSERT_FALSE(bad_cwd.ok());
    EXPECT_NE(bad_cwd.message().find("via `"), std::string::npos);
    EXPECT_NE(bad_cwd.message().find("(os error 2)"), std::string::npos);
}

TEST(ProcessRunner, NeverStartsAProgramOfTheWorkingFolder) {
    TempDir dir;
    const fs::path marker = dir / "ran";
    write_file(dir / "npm", "#!/bin/sh\ntouch '" + marker.string() + "'\n", true);
    fs::create_directories(dir / "bin");  // a PATH without npm
    const std::string bin = (dir / "bin").string();
    EnvGuard env;
    // An empty PATH entry or "." traditionally means the current folder, which here holds an npm
    // that would create the marker. The list has such entries at the front and at the end, and an
    // empty PATH; in each case the program must count as missing.
    for (const std::string& path : {bin, ".:" + bin, ":" + bin, bin + "::", std::string()}) {
        env.set("PATH", path);
        auto run = spawn_tool_process("npm", {}, dir.path(), {}, 5, nullptr);
        ASSERT_FALSE(run.ok()) << path;
        EXPECT_EQ(run.message(), "Unable to start command `npm`: No such file or directory (os error 2)");
        EXPECT_FALSE(fs::exists(marker)) << path;
    }
}

TEST(ProcessRunner, ResolvesAlongPathInOrder) {
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::create_directories(dir / "c/tool");            // a folder of that name is skipped
    write_file(dir / "a/tool", "#!/bin/sh\n", false);  // not executable: skipped
    write_file(dir / "b/tool", "#!/bin/sh\n", true);
    write_file(dir / "b/other", "#!/bin/sh\n", true);
    write_file(dir / "a/other", "#!/bin/sh\n", true);
    const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
    // Covers the order of the entries, the skipping of empty ones and of unsuitable files, and a
    // folder with a slash at its end, which must not give a double slash. A name that is already
    // an absolute path is returned as it is, without a search.
    struct Case {
        std::string path;
        std::string name;
        std::optional<std::string> expected;
    } cases[] = {
        {c + ":" + a + ":" + b, "tool", b + "/tool"},
        {a + ":" + b, "other", a + "/other"},
        {b + ":" + a, "other", b + "/other"},
        {"::" + b + "/:", "other", b + "/other"},
        {a, "tool", std::nullopt},
        {"", "tool", std::nullopt},
        {"b:a", "other", std::nullopt},  // relative entries are skipped
        {a, "/bin/sh", "/bin/sh"},
    };
    // The loop variable hides the folder string c from above, so c.path is the PATH of the case.
    for (const auto& c : cases)
        EXPECT_EQ(resolve_program_path(c.name, c.path), c.expected) << c.path;
}

// An ignored signal stays ignored across exec, so SIGPIPE is ignored here on purpose and the child
// must have it reset; the all-zero SigIgn mask shows that. "${NAME-unset}" prints "unset" only for
// a variable that does not exist, so an empty key would be noticed. Variables passed to the run
// replace inherited ones of the same name.
TEST(ProcessRunner, ChildSeesDefaultSignalsAndNoProviderKey) {
    EnvGuard env;
    env.set("BRACKWEN_AI_API_KEY", "sk-secret");
    env.set("BRACKWEN_RUNNER_INHERITED", "yes");
    ::signal(SIGPIPE, SIG_IGN);
    auto run = run_sh(
        "grep '^SigIgn' /proc/self/status; echo \"[${BRACKWEN_AI_API_KEY-unset}]"
        "[$BRACKWEN_RUNNER_INHERITED][$EXTRA]\"",
        30, nullptr, {{"EXTRA", "x y"}, {"BRACKWEN_RUNNER_INHERITED", "replaced"}});
    ::signal(SIGPIPE, SIG_DFL);
    EXPECT_EQ(run.stdout_text, "SigIgn:\t0000000000000000\n[unset][replaced][x y]\n");
}

TEST(ProcessRunner, ALongRunDoesNotDelayAShortOneOnAnotherThread) {
    // Written by the other thread and read here while that thread is still running, hence atomic.
    std::atomic<bool> long_done{false};
    std::thread long_run([&] {
        auto run = run_sh("sleep 3");
        EXPECT_TRUE(run.success);
        long_done = true;
    });
    // Gives the long run a head start, so the two overlap. If runs waited for each other, the
    // short one would return only after about 3 seconds, with long_done already set.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto short_run = run_sh("echo hi");
    EXPECT_EQ(short_run.stdout_text, "hi\n");
    EXPECT_FALSE(long_done.load());
    long_run.join();
}

}  // namespace
}  // namespace brackwen::tools
