#include "cli/interrupts.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_options.h"
#include "platform/process.h"

namespace brackwen::cli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kSignals)
        sigaddset(&set, s);
    return set;
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal";
    }
}

void write_interrupted_line(int sig) {
    const std::string line = std::string(kProgramName) + " failed: interrupted by " + signal_name(sig) + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Dies by `sig` with its default action, so that the parent sees the signal
// (a shell reports 128 + its number).
[[noreturn]] void die_by(int sig) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

}  // namespace

struct InterruptHandling::State {
    CancellationToken token;
    std::mutex mutex;
    bool interrupted = false;
    bool reporting = false;
    std::atomic<bool> turn_active{false};
    // Work handed to the thread while it waits for the first signal, and
    // the descriptor that wakes it for that work (-1: it takes none).
    std::vector<std::function<void()>> jobs;
    bool job_running = false;
    bool taking_jobs = true;
    std::condition_variable jobs_done;
    int wake = -1;
};

namespace {

// Waits for the first of the three signals and returns its number, running
// any work handed over meanwhile; a signal that comes during such work waits
// until it is done. -1 when the signals cannot be waited for.
int first_signal(InterruptHandling::State& state, int signals) {
    const sigset_t set = termination_set();
    while (signals >= 0) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {state.wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                return static_cast<int>(info.ssi_signo);
            continue;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(state.wake, &count, sizeof count);
            std::vector<std::function<void()>> jobs;
            {
                std::lock_guard lock(state.mutex);
                jobs.swap(state.jobs);
                state.job_running = true;
            }
            for (auto& job : jobs)
                job();
            {
                std::lock_guard lock(state.mutex);
                state.job_running = false;
            }
            state.jobs_done.notify_all();
        }
    }
    // Without the descriptors (or after poll failed): the plain wait, and no
    // more work.
    {
        std::lock_guard lock(state.mutex);
        state.taking_jobs = false;
    }
    state.jobs_done.notify_all();
    siginfo_t info;
    for (;;) {
        const int sig = ::sigwaitinfo(&set, &info);
        if (sig >= 0) return sig;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

void InterruptHandling::block_signals() {
    const sigset_t set = termination_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

InterruptHandling::InterruptHandling(CancellationToken token) : state_(std::make_shared<State>()) {
    state_->token = std::move(token);
    // The signals, blocked in every thread, are read from a descriptor so
    // that the same wait can also take work (see run_beside).
    const sigset_t mask = termination_set();
    const int signals = ::signalfd(-1, &mask, SFD_CLOEXEC);
    if (signals >= 0) {
        state_->wake = ::eventfd(0, EFD_CLOEXEC);
        if (state_->wake < 0) {
            ::close(signals);
        }
    }
    const int signal_fd = state_->wake >= 0 ? signals : -1;
    // The thread keeps the state alive and is never joined: it either ends
    // the process or is ended with it.
    std::thread([state = state_, signal_fd] {
        const sigset_t set = termination_set();
        siginfo_t info;
        const int sig = first_signal(*state, signal_fd);
        {
            // Work handed over from now on is not run.
            std::lock_guard lock(state->mutex);
            state->taking_jobs = false;
        }
        state->jobs_done.notify_all();
        if (sig < 0) return;
        {
            std::lock_guard lock(state->mutex);
            if (state->reporting) die_by(sig);
            state->interrupted = true;
        }
        platform::kill_all_child_processes();
        state->token.cancel();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (state->turn_active.load()) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) break;
            const auto slice =
                std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50));
            timespec wait{};
            wait.tv_nsec =
                static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count());
            const int second = ::sigtimedwait(&set, &info, &wait);
            if (second > 0) {
                platform::kill_all_child_processes();
                write_interrupted_line(second);
                die_by(second);
            }
        }
        // Sessions the turn started while it was winding down.
        platform::kill_all_child_processes();
        write_interrupted_line(sig);
        die_by(sig);
    }).detach();
}

InterruptHandling::~InterruptHandling() = default;

void InterruptHandling::run_beside(std::function<void()> job) {
    if (state_->wake < 0) return;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->taking_jobs) return;
        state_->jobs.push_back(std::move(job));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(state_->wake, &one, sizeof one);
}

void InterruptHandling::wait_beside() {
    std::unique_lock lock(state_->mutex);
    state_->jobs_done.wait(lock, [&] {
        return !state_->taking_jobs || (state_->jobs.empty() && !state_->job_running);
    });
}

void InterruptHandling::turn_started() {
    state_->turn_active.store(true);
}

void InterruptHandling::turn_finished() {
    state_->turn_active.store(false);
}

bool InterruptHandling::may_write() {
    std::lock_guard lock(state_->mutex);
    if (state_->interrupted) return false;
    state_->reporting = true;
    return true;
}

bool InterruptHandling::interrupted() const {
    std::lock_guard lock(state_->mutex);
    return state_->interrupted;
}

void InterruptHandling::wait_for_death() {
    for (;;)
        ::pause();
}

}  // namespace brackwen::cli
