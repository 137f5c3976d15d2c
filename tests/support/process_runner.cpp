/*
 * Runs one program to its end and collects what it wrote. Three pipes are joined to the child's
 * standard streams, the child starts in a process group of its own, and a single poll loop feeds
 * its input while draining both outputs, so that no full pipe can block the other streams. The
 * loop ends when both outputs are closed or the deadline passes; then the child is reaped and its
 * group killed. Output read before a time-out is still returned.
 */
#include "support/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace brackwen::testing {

namespace {

// Owns both ends of a pipe. A closed end is marked -1, so closing it again does nothing, and the
// run loop reads the same mark as "finished".
struct Pipe {
    int fd[2] = {-1, -1};
    // Close-on-exec keeps the raw pipe ends out of the child; the copies dup2 makes on 0, 1 and 2
    // do not carry the flag. A leaked write end would hold back end-of-file.
    bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void close_end(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    ~Pipe() {
        close_end(0);
        close_end(1);
    }
};

std::vector<std::string> build_env(const ProcessSpec& spec) {
    std::map<std::string, std::string> vars;
    if (!spec.clear_env) {
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            const auto eq = kv.find('=');
            if (eq == std::string::npos) continue;
            vars[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
    }
    // Applied after the inherited variables, so a value here replaces one of the same name and
    // nullopt removes it.
    for (const auto& [name, value] : spec.env) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

}  // namespace

ProcessOutcome run_process(const ProcessSpec& spec) {
    // A child that closes its input early must not kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    ProcessOutcome outcome;
    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open()) {
        outcome.spawn_error = std::strerror(errno);
        return outcome;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 means a new group numbered by the child's pid, which lets kill(-pid) reach its
    // descendants too. The signal defaults are restored because an ignored SIGPIPE would otherwise
    // be inherited through exec.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    std::vector<std::string> argv_s{spec.program};
    argv_s.insert(argv_s.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = build_env(spec);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent gives up the child's ends at once: while it held a write end itself, reading that
    // output would never reach end-of-file.
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);
    if (rc != 0) {
        outcome.spawn_error = std::strerror(rc);
        return outcome;
    }

    if (spec.on_started) spec.on_started(pid);

    // Feed stdin without blocking; a child that never reads must not hang us.
    ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    if (spec.stdin_data.empty()) in.close_end(1);

    // The time allowed is counted from the return of on_started, not from the spawn.
    const auto deadline = std::chrono::steady_clock::now() + spec.timeout;
    char buf[65536];
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        pollfd fds[3];
        int n = 0;
        int idx_out = -1, idx_err = -1, idx_in = -1;
        if (out.fd[0] >= 0) { idx_out = n; fds[n++] = {out.fd[0], POLLIN, 0}; }
        if (err.fd[0] >= 0) { idx_err = n; fds[n++] = {err.fd[0], POLLIN, 0}; }
        if (in.fd[1] >= 0) { idx_in = n; fds[n++] = {in.fd[1], POLLOUT, 0}; }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Checked before poll, which would take a negative time as "wait for ever".
        if (left.count() <= 0) {
            outcome.timed_out = true;
            break;
        }
        const int pr = ::poll(fds, n, static_cast<int>(left.count()));
        // After an interrupted poll the revents are still 0, so nothing below runs and the loop
        // polls again.
        if (pr < 0 && errno != EINTR) break;
        auto drain = [&](int idx, Pipe& p, std::string& sink) {
            // A hang-up counts as readable, since data may remain in the pipe; only a read of 0 or
            // a real error closes the end.
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            const ssize_t got = ::read(p.fd[0], buf, sizeof buf);
            if (got > 0) {
                sink.append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                p.close_end(0);
            }
        };
        drain(idx_out, out, outcome.out);
        drain(idx_err, err, outcome.err);
        if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t w = ::write(in.fd[1], spec.stdin_data.data() + written, spec.stdin_data.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            // Closing the pipe gives the child its end of input. A child that stopped reading
            // shows up as EPIPE, which drops the rest of the data.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == spec.stdin_data.size()) in.close_end(1);
        }
    }
    if (outcome.timed_out) ::kill(-pid, SIGKILL);
    in.close_end(1);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Whatever the program left behind in its group goes too.
    ::kill(-pid, SIGKILL);
    if (WIFEXITED(status)) {
        outcome.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

}  // namespace brackwen::testing
