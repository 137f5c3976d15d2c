#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace brackwen::testing {

// Starts the userdir_child helper with the current environment; with
// `out_fd`, its standard output goes to a pipe whose read end is stored
// there. -1 on failure.
inline pid_t spawn_userdir_child(const std::vector<std::string>& args, int* out_fd = nullptr) {
    int fds[2] = {-1, -1};
    if (out_fd && ::pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> all{USERDIR_CHILD};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd) posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, USERDIR_CHILD, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out_fd) {
        ::close(fds[1]);
        if (rc != 0) ::close(fds[0]);
        if (rc == 0) *out_fd = fds[0];
    }
    return rc == 0 ? pid : -1;
}

// Waits for a child; its exit status, or -1 when a signal ended it.
inline int wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace brackwen::testing
