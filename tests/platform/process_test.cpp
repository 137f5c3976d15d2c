/*
 * Launches real programs through ChildProcess and checks what comes back through pipes, exit
 * statuses and /proc. The usual path is start, drain the output, then reap, with an int
 * out-parameter carrying the errno when start returns an invalid child. The count of live children
 * is state shared by the whole process, so a test that leaves a child behind would upset the later
 * ones that expect zero. Killing is tried on one tree, on the whole registry, by dropping a handle
 * and against concurrent reaping. The last test swaps the pipes for a pseudo-terminal.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/pty.h"
#include "support/temp_dir.h"

namespace brackwen::platform {
namespace {

// Returns at end of file, which comes once the last holder of the write end has closed it, so a
// background job that inherited the pipe keeps this call waiting. A read error other than EINTR
// also ends the loop and looks like end of file. The descriptor stays open.
std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

// The first list element is argv[0], so the script follows "sh" and "-c". Without an explicit env
// the child gets this process's environment.
ProcessLaunch shell(const std::string& script, std::vector<std::string> env = current_environment()) {
    return ProcessLaunch{"/bin/sh", {"sh", "-c", script}, "/", std::move(env)};
}

// Gone: no /proc entry, or a zombie that a container's PID 1 may never reap.
bool is_gone(pid_t pid) {
    const auto status = read_process_status(pid);
    return !status || status->state == 'Z' || status->state == 'X';
}

TEST(ChildProcess, RunsInItsOwnSessionAndReportsItsExit) {
    int error = 0;
    // Field 6 of /proc/PID/stat is the session id, and $$ is the shell's own pid. Splitting on
    // spaces works because the command name, sh, contains none.
    auto child =
        ChildProcess::start(shell("echo out; echo err >&2; cut -d' ' -f6 /proc/$$/stat; exit 3"), error);
    ASSERT_TRUE(child.valid()) << error;
    // Draining stdout first is fine as long as stderr stays small. A script that filled the stderr
    // pipe would block before closing stdout, and both sides would wait forever.
    const std::string out = read_all(child.stdout_fd());
    EXPECT_EQ(read_all(child.stderr_fd()), "err\n");
    EXPECT_EQ(out.substr(0, 4), "out\n");
    EXPECT_EQ(std::stoi(out.substr(4)), child.pid());  // session leader

    // The exit descriptor may be negative, in which case the loop below does all the waiting. The
    // poll allows 10 seconds.
    if (child.exit_fd() >= 0) {
        pollfd p{child.exit_fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
    }
    std::optional<ProcessExit> exit;
    // An empty result with error 0 means the child is still running; a nonzero error stops the
    // test instead of looping forever.
    while (!(exit = child.exited(error))) {
        ASSERT_EQ(error, 0);
        ::usleep(1000);
    }
    EXPECT_TRUE(exit->exited());
    EXPECT_EQ(exit->exit_code(), 3);
    // Not reaped yet: the id stays reserved until reap().
    ASSERT_TRUE(read_process_status(child.pid()).has_value());
    const auto reaped = child.reap(error);
    ASSERT_TRUE(reaped);
    EXPECT_EQ(reaped->shell_code(), 3);
    EXPECT_FALSE(child.valid());
}

TEST(ChildProcess, StartFailuresCarryTheErrno) {
    brackwen::testing::TempDir dir;
    const std::string script = (dir / "no-shebang").string();
    // The temporary stream is destroyed at the semicolon, which flushes and closes the file. Were
    // it still open for writing, exec would fail with ETXTBSY and not ENOEXEC.
    std::ofstream(script) << "echo hi\n";
    ::chmod(script.c_str(), 0755);
    // In order: a missing program, an executable text file without a #! line, which must not fall
    // back to a shell, a missing working directory, and a directory given as the program.
    struct Case {
        ProcessLaunch launch;
        int expected;
    } cases[] = {
        {{"/nonexistent/prog", {"prog"}, "/", {}}, ENOENT},
        {{script, {"no-shebang"}, "/", {}}, ENOEXEC},
        {{"/bin/true", {"true"}, (dir / "missing").string(), {}}, ENOENT},
        {{dir.str(), {"dir"}, "/", {}}, EACCES},
    };
    for (const auto& c : cases) {
        int error = 0;
        auto child = ChildProcess::start(c.launch, error);
        EXPECT_FALSE(child.valid()) << c.launch.program;
        EXPECT_EQ(error, c.expected) << c.launch.program;
    }
    EXPECT_EQ(live_child_process_count(), 0u);
}

// Ignored signals survive exec, unlike handlers. SIGPIPE is signal 13, so if start did not reset
// it the child's SigIgn mask would show 0000000000001000 and not zeros.
TEST(ChildProcess, ChildGetsDefaultSignalsAndOnlyTheGivenEnvironment) {
    ::signal(SIGPIPE, SIG_IGN);
    int error = 0;
    auto child = ChildProcess::start(
        shell("grep -E '^Sig(Ign|Blk)' /proc/self/status; echo \"[$ONLY]\"; env | wc -l", {"ONLY=1"}), error);
    ASSERT_TRUE(child.valid()) << error;
    const std::string out = read_all(child.stdout_fd());
    (void)child.reap(error);
    ::signal(SIGPIPE, SIG_DFL);
    EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
    EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
    EXPECT_NE(out.find("[1]"), std::string::npos) << out;
}

TEST(ChildProcess, KillTreeReachesJobsInOtherProcessGroups) {
    int error = 0;
    // Each background job moves into a process group of its own, as a job
    // control shell would put it.
    const std::string job = "python3 -c 'import os,time; os.setpgid(0, 0); time.sleep(300)' & echo $!; ";
    auto child = ChildProcess::start(shell(job + job + "wait"), error);
    ASSERT_TRUE(child.valid()) << error;
    // The released descriptor now belongs to the FILE, and fclose closes it. The jobs hold the
    // pipe open too, so the test reads just two numbers and does not wait for end of file.
    FILE* out = ::fdopen(child.release_stdout(), "r");
    int first = 0, second = 0;
    ASSERT_EQ(std::fscanf(out, "%d %d", &first, &second), 2);
    // The shell prints a job's pid before Python has called setpgid, so this waits up to about 5
    // seconds for the move. Until then the job is in the shell's group, whose id is the shell's
    // pid.
    for (int i = 0; i < 5000 && ::getpgid(first) == child.pid(); ++i)
        ::usleep(1000);
    EXPECT_NE(::getpgid(first), child.pid());
    child.kill_tree();
    const auto exit = child.reap(error);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->signaled());
    EXPECT_EQ(exit->shell_code(), 128 + SIGKILL);
    std::fclose(out);
    // The jobs are not children of this process and cannot be waited for here, so their end is
    // polled for about a second.
    for (int i = 0; i < 1000 && !(is_gone(first) && is_gone(second)); ++i)
        ::usleep(1000);
    EXPECT_TRUE(is_gone(first));
    EXPECT_TRUE(is_gone(second));
}

TEST(ChildProcess, KillAllEndsEveryLiveSessionAndDroppingKillsToo) {
    int error = 0;
    auto a = ChildProcess::start(shell("sleep 300"), error);
    auto b = ChildProcess::start(shell("sleep 300 & wait"), error);
    ASSERT_TRUE(a.valid() && b.valid());
    EXPECT_EQ(live_child_process_count(), 2u);
    kill_all_child_processes();
    EXPECT_TRUE(a.reap(error)->signaled());
    EXPECT_TRUE(b.reap(error)->signaled());
    EXPECT_EQ(live_child_process_count(), 0u);

    pid_t pid = 0;
    {
        auto c = ChildProcess::start(shell("sleep 300"), error);
        pid = c.pid();
    }
    // There is no wait loop here: the child must already be gone when the handle's destructor
    // returns.
    EXPECT_TRUE(is_gone(pid));
    EXPECT_EQ(live_child_process_count(), 0u);
}

// Four threads start and reap 150 short-lived children each, 600 in all, to recycle ids quickly
// while another thread keeps killing whatever is registered.
TEST(ChildProcess, ReapingWhileAnotherThreadKillsAllNeverHitsAForeignSession) {
    // Foreign sessions: started outside the registry, each the leader of its
    // own session. A leader reaped between a copy of the registry and its
    // kill would free an id that a reused session could carry.
    std::vector<pid_t> foreign;
    for (int i = 0; i < 8; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setsid();
            ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        foreign.push_back(pid);
    }
    std::atomic<bool> done{false};
    std::thread killer([&] {
        // A pause between rounds: the registry's lock is not fair, and a
        // killer that takes it back at once starves the reapers.
        while (!done.load()) {
            kill_all_child_processes();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::thread> starters;
    for (int t = 0; t < 4; ++t) {
        starters.emplace_back([] {
            for (int i = 0; i < 150; ++i) {
                int error = 0;
                auto child = ChildProcess::start(ProcessLaunch{"/bin/true", {"true"}, "/", {}}, error);
                if (child.valid()) (void)child.reap(error);
            }
        });
    }
    for (auto& t : starters)
        t.join();
    // The killer stops after the starters have joined, so it overlaps their whole run.
    done = true;
    killer.join();
    EXPECT_EQ(live_child_process_count(), 0u);
    for (const pid_t pid : foreign) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs; one that had been killed
        // would give its pid.
        EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "a foreign session was signalled";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

TEST(ChildProcess, TerminalLaunchGivesTheShellItsControllingTerminal) {
    PtyPair pair;
    // Rows come first, then columns, which is the order stty size prints: 40 100.
    ASSERT_EQ(open_pty(40, 100, pair), 0);
    int error = 0;
    ProcessLaunch launch{"/bin/sh",
                         {"sh", "-c", "stty size; test -t 0 && echo tty; exit 4"},
                         "/",
                         current_environment(),
                         pair.slave};
    auto child = ChildProcess::start(launch, error);
    ASSERT_TRUE(child.valid()) << error;
    EXPECT_EQ(child.stdout_fd(), -1);
    ::close(pair.slave);
    // The slave end was closed above because a copy held here would keep the terminal alive, and
    // the read loop would never see EIO.
    std::string out;
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(pair.master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // EIO once the slave's last holder is gone
        out.append(buffer, static_cast<size_t>(got));
    }
    ::close(pair.master);
    // The terminal's output processing turns each newline into a carriage return and newline.
    EXPECT_EQ(out, "40 100\r\ntty\r\n");
    EXPECT_EQ(child.reap(error)->exit_code(), 4);

    // The descriptor is filled in after the pair is opened again. A failed exec must report its
    // errno in terminal mode as well, and the caller still closes both ends.
    ProcessLaunch missing{"/nonexistent", {"x"}, "/", {}, -1};
    ASSERT_EQ(open_pty(24, 80, pair), 0);
    missing.terminal_fd = pair.slave;
    EXPECT_FALSE(ChildProcess::start(missing, error).valid());
    EXPECT_EQ(error, ENOENT);
    ::close(pair.slave);
    ::close(pair.master);
}

}  // namespace
}  // namespace brackwen::platform
