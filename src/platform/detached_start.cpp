#include "platform/detached_start.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace brackwen::platform {

namespace {

// Reports `error` to the starter through the pipe and ends the process.
[[noreturn]] void fail_child(int report_fd, int error) {
    while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// Runs in the forked grandchild: only async-signal-safe calls.
[[noreturn]] void exec_grandchild(int report_fd, const char* program, char* const* argv, char* const* envp,
                                  const char* directory) {
    ::setsid();
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    // Every descriptor above the standard three closes at exec; the report
    // pipe is close-on-exec already, so a successful exec closes it too.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        const long most = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (most > 0 ? most : 1024); ++fd)
            if (fd != report_fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (::chdir(directory) != 0) fail_child(report_fd, errno);
    ::execve(program, argv, envp);
    fail_child(report_fd, errno);
}

}  // namespace

int start_detached(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& working_directory, const std::vector<std::string>& environment) {
    // Everything the child needs is prepared before the fork.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const std::string directory = working_directory.native();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return error;
    }
    if (child == 0) {
        ::close(report[0]);
        const pid_t grandchild = ::fork();
        if (grandchild < 0) fail_child(report[1], errno);
        if (grandchild == 0) exec_grandchild(report[1], program.c_str(), argv.data(), envp.data(), directory.c_str());
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes when the grandchild's exec succeeds; an error number
    // arrives before that otherwise.
    int error = 0;
    ssize_t got;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

}  // namespace brackwen::platform
