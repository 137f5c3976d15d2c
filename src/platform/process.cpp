#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

extern char** environ;

namespace brackwen::platform {

namespace {

// Sessions whose leader is started and not yet reaped.
std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::set<pid_t>& registry() {
    static std::set<pid_t> sessions;
    return sessions;
}

void register_session(pid_t pid) {
    std::lock_guard lock(registry_mutex());
    registry().insert(pid);
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Child side: only async-signal-safe calls until execve. Reports the errno
// of the failing step over `error_fd` and exits.
[[noreturn]] void child_fail(int error_fd, int error_number) {
    while (::write(error_fd, &error_number, sizeof error_number) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

[[noreturn]] void run_child(pid_t parent, const char* program, char* const* argv, char* const* envp,
                            const char* working_directory, int null_fd, int out_fd, int err_fd, int error_fd,
                            bool controlling_terminal) {
    if (::setsid() < 0) child_fail(error_fd, errno);
    // A terminal launch passes the slave side in all three slots; the new
    // session takes it as its controlling terminal.
    if (controlling_terminal && ::ioctl(null_fd, TIOCSCTTY, 0) < 0) child_fail(error_fd, errno);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) child_fail(error_fd, errno);
    // The parent may have died before the death signal was armed.
    if (::getppid() != parent) ::_exit(127);

    // Default dispositions for every signal, through the system call itself:
    // the C library refuses the two it reserves for threads, and an ignored
    // disposition of those would otherwise pass through exec.
    struct KernelSigaction {
        void* handler;
        unsigned long flags;
        void* restorer;
        unsigned long mask;
    } action{};  // SIG_DFL, no flags, empty mask
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        ::syscall(SYS_rt_sigaction, sig, &action, nullptr, sizeof action.mask);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (::chdir(working_directory) < 0) child_fail(error_fd, errno);
    if (::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) child_fail(error_fd, errno);
    // Everything else closes; the error pipe closes on exec by itself.
    if (error_fd > 3) ::syscall(SYS_close_range, 3U, static_cast<unsigned>(error_fd - 1), 0U);
    ::syscall(SYS_close_range, static_cast<unsigned>(error_fd + 1), ~0U, 0U);
    ::execve(program, argv, envp);
    child_fail(error_fd, errno);
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const auto& text : texts)
        out.push_back(const_cast<char*>(text.c_str()));
    out.push_back(nullptr);
    return out;
}

bool is_zombie_or_dead(char state) {
    return state == 'Z' || state == 'X' || state == 'x';
}

}  // namespace

bool ProcessExit::exited() const {
    return WIFEXITED(status);
}
int ProcessExit::exit_code() const {
    return WEXITSTATUS(status);
}
bool ProcessExit::signaled() const {
    return WIFSIGNALED(status);
}
int ProcessExit::signal() const {
    return WTERMSIG(status);
}
int ProcessExit::shell_code() const {
    if (exited()) return exit_code();
    if (signaled()) return 128 + signal();
    return 1;
}

ChildProcess::~ChildProcess() {
    if (valid()) {
        kill_tree();
        int ignored = 0;
        (void)reap(ignored);
    }
    close_fds();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), stdout_fd_(other.stdout_fd_), stderr_fd_(other.stderr_fd_) {
    other.pid_ = -1;
    other.pidfd_ = other.stdout_fd_ = other.stderr_fd_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        this->~ChildProcess();
        new (this) ChildProcess(std::move(other));
    }
    return *this;
}

void ChildProcess::close_fds() {
    close_fd(pidfd_);
    close_fd(stdout_fd_);
    close_fd(stderr_fd_);
}

int ChildProcess::release_stdout() {
    const int fd = stdout_fd_;
    stdout_fd_ = -1;
    return fd;
}

int ChildProcess::release_stderr() {
    const int fd = stderr_fd_;
    stderr_fd_ = -1;
    return fd;
}

ChildProcess ChildProcess::start(const ProcessLaunch& launch, int& error_number) {
    error_number = 0;
    // Everything the child needs is built before forking: it may only make
    // async-signal-safe calls.
    std::vector<char*> argv = pointers(launch.argv);
    std::vector<char*> envp = pointers(launch.environment);
    if (launch.argv.empty()) {
        error_number = EINVAL;
        return {};
    }

    // Every descriptor is close-on-exec, so a sibling child started by
    // another thread at the same moment cannot inherit a write end and hold
    // a reader's stream open.
    const bool terminal = launch.terminal_fd >= 0;
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int status_pipe[2] = {-1, -1};
    int null_fd = terminal ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto close_all = [&] {
        for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &status_pipe[0],
                        &status_pipe[1], &null_fd})
            close_fd(*fd);
    };
    const bool pipes_failed =
        !terminal && (null_fd < 0 || ::pipe2(out_pipe, O_CLOEXEC) < 0 || ::pipe2(err_pipe, O_CLOEXEC) < 0);
    if (pipes_failed || ::pipe2(status_pipe, O_CLOEXEC) < 0) {
        error_number = errno;
        close_all();
        return {};
    }

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        error_number = errno;
        close_all();
        return {};
    }
    if (pid == 0) {
        if (terminal) {
            run_child(parent, launch.program.c_str(), argv.data(), envp.data(),
                      launch.working_directory.c_str(), launch.terminal_fd, launch.terminal_fd,
                      launch.terminal_fd, status_pipe[1], true);
        }
        run_child(parent, launch.program.c_str(), argv.data(), envp.data(), launch.working_directory.c_str(),
                  null_fd, out_pipe[1], err_pipe[1], status_pipe[1], false);
    }

    register_session(pid);
    ChildProcess child;
    child.pid_ = pid;
    child.stdout_fd_ = out_pipe[0];
    child.stderr_fd_ = err_pipe[0];
    out_pipe[0] = err_pipe[0] = -1;
    close_fd(status_pipe[1]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    close_fd(null_fd);

    // The status pipe closes at exec (success) or carries the errno.
    int child_error = 0;
    ssize_t got;
    do {
        got = ::read(status_pipe[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    close_fd(status_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        error_number = child_error;
        int ignored = 0;
        (void)child.reap(ignored);
        child.close_fds();
        return {};
    }

    // The C++ declaration of pidfd_open lacks C linkage in this glibc.
    child.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
    if (child.pidfd_ >= 0) ::fcntl(child.pidfd_, F_SETFD, FD_CLOEXEC);
    return child;
}

namespace {

// The wait status a siginfo of an ended child stands for.
ProcessExit exit_of(const siginfo_t& info) {
    ProcessExit exit;
    if (info.si_code == CLD_EXITED)
        exit.status = (info.si_status & 0xff) << 8;
    else
        exit.status = info.si_status & 0x7f;  // killed or dumped: the signal number
    return exit;
}

}  // namespace

std::optional<ProcessExit> ChildProcess::exited(int& error_number) const {
    error_number = 0;
    if (!valid()) return std::nullopt;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
        error_number = errno;
        return std::nullopt;
    }
    if (info.si_pid == 0) return std::nullopt;
    return exit_of(info);
}

std::optional<ProcessExit> ChildProcess::wait_exited(int& error_number) const {
    error_number = 0;
    if (!valid()) return std::nullopt;
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        error_number = errno;
        return std::nullopt;
    }
    return exit_of(info);
}

void ChildProcess::kill_tree() {
    if (valid()) (void)kill_child_session(pid_);
}

std::optional<ProcessExit> ChildProcess::reap(int& error_number) {
    error_number = 0;
    if (!valid()) return std::nullopt;
    // Wait without collecting: the id stays reserved while the registry may
    // still name it.
    if (!wait_exited(error_number)) return std::nullopt;
    int status = 0;
    {
        std::lock_guard lock(registry_mutex());
        pid_t got;
        do {
            got = ::waitpid(pid_, &status, WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            error_number = got < 0 ? errno : EAGAIN;
            return std::nullopt;
        }
        registry().erase(pid_);
    }
    pid_ = -1;
    close_fd(pidfd_);
    return ProcessExit{status};
}

std::optional<ProcessStatus> read_process_status(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    buffer[got] = '\0';
    // "pid (comm) state ppid pgrp session ...": comm may hold anything, so
    // the fields start after the last ')'.
    const char* close_paren = std::strrchr(buffer, ')');
    if (close_paren == nullptr) return std::nullopt;
    char state = '?';
    int ppid = 0, pgrp = 0, session = 0;
    if (std::sscanf(close_paren + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4)
        return std::nullopt;
    return ProcessStatus{state, static_cast<pid_t>(session)};
}

void kill_session(pid_t sid) {
    if (sid <= 1) return;
    ::kill(-sid, SIGKILL);
    // Shells move their jobs into process groups of their own; the session
    // id still names them. Scan until no live member is left (a killed
    // process may take a moment to die; a zombie waits for its parent).
    for (int round = 0; round < 200; ++round) {
        bool found = false;
        DIR* dir = ::opendir("/proc");
        if (dir == nullptr) return;
        while (const dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long value = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || value <= 0) continue;
            const auto pid = static_cast<pid_t>(value);
            if (pid == sid) continue;  // the unreaped leader itself
            const auto status = read_process_status(pid);
            if (!status || status->session != sid || is_zombie_or_dead(status->state)) continue;
            ::kill(pid, SIGKILL);
            found = true;
        }
        ::closedir(dir);
        if (!found) return;
        if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void kill_all_child_processes() {
    // Held while killing: a leader leaves the registry only when it is
    // collected, and collecting waits for this lock, so every id killed
    // here still names its own session.
    std::lock_guard lock(registry_mutex());
    for (const pid_t sid : registry())
        kill_session(sid);
}

int kill_child_session(pid_t pid) {
    std::lock_guard lock(registry_mutex());
    if (pid <= 1 || registry().count(pid) == 0) return 0;
    if (::kill(-pid, SIGKILL) < 0 && errno != ESRCH) return errno;
    kill_session(pid);
    return 0;
}

std::size_t live_child_process_count() {
    std::lock_guard lock(registry_mutex());
    return registry().size();
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        out.emplace_back(*entry);
    return out;
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace brackwen::platform
