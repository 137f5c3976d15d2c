#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace brackwen::platform {

// What to start: an absolute program path, the whole argument vector
// (argv[0] included), the working folder and the full environment
// ("NAME=value" entries). Standard input is /dev/null; both outputs go to
// pipes.
struct ProcessLaunch {
    std::string program;
    std::vector<std::string> argv;
    std::string working_directory;
    std::vector<std::string> environment;
    // The slave side of a pseudo terminal, or -1. When set, the child makes
    // it its controlling terminal and its standard input and both outputs;
    // no pipes are made, and stdout_fd()/stderr_fd() stay -1. The caller
    // keeps and closes its descriptor.
    int terminal_fd = -1;
};

// How a process ended, as the wait status tells it.
struct ProcessExit {
    int status = 0;  // the raw wait status
    bool exited() const;
    int exit_code() const;  // WEXITSTATUS when exited
    bool signaled() const;
    int signal() const;  // WTERMSIG when signaled
    // The usual shell form: the exit code, or 128 + the signal.
    int shell_code() const;
};

// A child started as the leader of a new session, so that everything it
// starts can be found and killed through the session id, even processes
// that moved into other process groups. The child dies with the thread that
// started it (PR_SET_PDEATHSIG), so start it from the thread that waits.
//
// While the leader is not reaped its id stays reserved, so the session id
// cannot name an unrelated session; reap() therefore comes last. Dropping an
// unreaped process kills its session and reaps it.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program. On failure returns the errno of the failed step
    // (execve's own errno when the program itself could not be run).
    static ChildProcess start(const ProcessLaunch& launch, int& error_number);

    bool valid() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The read ends of the output pipes; the caller may take them over
    // (release) or leave them to be closed with the object.
    int stdout_fd() const { return stdout_fd_; }
    int stderr_fd() const { return stderr_fd_; }
    int release_stdout();
    int release_stderr();

    // A descriptor that becomes readable when the leader exits (a pidfd), or
    // -1 when the system has none; then poll exited() every 50 ms.
    int exit_fd() const { return pidfd_; }

    // The leader's exit, without reaping it; nothing while it runs. Fails
    // only when the system refuses the question (errno in error_number).
    std::optional<ProcessExit> exited(int& error_number) const;

    // Blocks until the leader has exited and returns how, without reaping
    // it, so its session id stays reserved for a tree kill.
    std::optional<ProcessExit> wait_exited(int& error_number) const;

    // SIGKILL to the whole session: the process group, then every process
    // whose session is this one, repeated until a scan finds none alive.
    // Only while the leader is unreaped; a no-op after reap().
    void kill_tree();

    // Waits for the leader and collects it; the object no longer refers to
    // a process afterwards. Fails with an errno value. The wait itself leaves
    // the leader unreaped; collecting it and leaving the registry happen
    // together under the registry's lock, so a concurrent kill of the
    // registered sessions never hits a freed (reusable) session id.
    std::optional<ProcessExit> reap(int& error_number);

  private:
    void close_fds();
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
};

// Kills the session of every child process that is still unreaped, in this
// process. For console signal handling and desktop shutdown; safe to call
// from any thread (not from a signal handler). Kills under the registry's
// lock, so no leader is reaped while its session is being killed.
void kill_all_child_processes();

// Kills the session of the started child `pid` if it is still unreaped (a
// no-op otherwise), under the registry's lock. Returns 0 or the errno of a
// refused group kill (a group that is already gone is not a failure).
int kill_child_session(pid_t pid);

// How many started children are still unreaped (for tests).
std::size_t live_child_process_count();

// Kills every process of session `sid` still alive (zombies excepted).
void kill_session(pid_t sid);

// The inherited environment as "NAME=value" entries, read now.
std::vector<std::string> current_environment();

// Whether a path names a regular file this process may execute.
bool is_executable_file(const std::string& path);

// A snapshot of a process from /proc: its state letter and session id;
// nothing when the process is gone.
struct ProcessStatus {
    char state = '?';
    pid_t session = 0;
};
std::optional<ProcessStatus> read_process_status(pid_t pid);

}  // namespace brackwen::platform
