/*
 * Runs a child program, collects what it prints and reports how it ended. A caller normally finds
 * the program with resolve_program_path, builds its variables with child_environment and passes
 * both to run_captured. That function runs one poll loop on the calling thread: each round first
 * decides whether to stop, then asks for the leader's exit, then waits and reads each ready pipe
 * once into its Stream. WakeFd turns a stop request from elsewhere into a readable descriptor, so
 * the same poll call notices it.
 */
#include "platform/captured_run.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/process.h"

namespace brackwen::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point since) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    // The cast to an unsigned type would turn a negative difference into a huge duration.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// One output pipe being drained.
struct Stream {
    int fd = -1;
    std::string kept;
    // Counts the dropped bytes too, so it can grow far beyond the size of kept.
    std::size_t total = 0;
    bool truncated = false;

    // Closes the pipe on the ways out that come before the end of the stream, such as a failed
    // poll or an expired grace period.
    ~Stream() {
        if (fd >= 0) ::close(fd);
    }
    // Reads once; false at the end of the stream or on an error (which ends
    // the stream silently).
    bool read_some(const CaptureLimits& limits) {
        char buffer[kCommandReadChunk];
        ssize_t got;
        do {
            got = ::read(fd, buffer, sizeof buffer);
        } while (got < 0 && errno == EINTR);
        // Nothing to read just now is not the end: the stream stays open for the next round.
        if (got < 0 && errno == EAGAIN) return true;
        if (got <= 0) {
            ::close(fd);
            fd = -1;
            return false;
        }
        const auto count = static_cast<std::size_t>(got);
        total += count;
        // The inner min keeps the subtraction from wrapping below zero. With keep at 20000 and
        // reads of 8192 bytes, two reads leave room for 3616; the third sets truncated and adds
        // only those 3616 bytes.
        const std::size_t room = limits.keep - std::min(limits.keep, kept.size());
        if (count > room) truncated = true;
        kept.append(buffer, std::min(room, count));
        return true;
    }
    bool open() const { return fd >= 0; }
};

// A descriptor that a cancellation makes readable.
class WakeFd {
  public:
    // Non-blocking, so that neither the signalling thread nor the read that drains the counter can
    // hang.
    WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WakeFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;
    int fd() const { return fd_; }
    void signal() const {
        const std::uint64_t one = 1;
        if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
    }

  private:
    int fd_;
};

}  // namespace

std::optional<std::string> resolve_program_path(std::string_view name, std::string_view path_variable) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) return std::string(name);
    std::size_t start = 0;
    // The last entry sets start to one past the size, which ends the loop. For "/usr/bin:/bin" (13
    // characters) start goes 0, 9, 14.
    while (start <= path_variable.size()) {
        std::size_t end = path_variable.find(':', start);
        if (end == std::string_view::npos) end = path_variable.size();
        const std::string_view dir = path_variable.substr(start, end - start);
        start = end + 1;
        // A relative entry (or an empty one, which means the current folder)
        // would start a program of whatever folder the run is in.
        if (dir.empty() || dir.front() != '/') continue;
        std::string candidate(dir);
        if (candidate.back() != '/') candidate.push_back('/');
        candidate.append(name);
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> resolve_program_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    // A string_view must not be built from a null pointer; an unset PATH becomes an empty list, in
    // which no name is found.
    return resolve_program_path(name, path == nullptr ? std::string_view{} : std::string_view(path));
}

std::vector<std::string> child_environment(const CommandEnvironment& extra) {
    std::vector<std::string> out;
    for (auto& entry : current_environment()) {
        const auto equals = entry.find('=');
        const std::string_view name = std::string_view(entry).substr(0, equals);
        // A variable that extra sets is left out here and added below, so its name does not appear
        // twice. The name is a view into the entry and must be used before the entry is moved.
        if (name == kProviderKeyVariable || extra.count(std::string(name)) != 0) continue;
        out.push_back(std::move(entry));
    }
    for (const auto& [name, value] : extra) {
        // The key is held back even when the caller passes it in explicitly.
        if (name == kProviderKeyVariable) continue;
        out.push_back(name + "=" + value);
    }
    return out;
}

std::variant<CapturedRun, CaptureFailure> run_captured(
    const std::string& program, const std::vector<std::string>& args,
    const std::filesystem::path& working_directory, const std::vector<std::string>& environment,
    std::optional<std::chrono::seconds> timeout, const StopSignal* cancel, const CaptureLimits& limits) {
    const auto started = Clock::now();
    ProcessLaunch launch;
    launch.program = program;
    launch.argv.reserve(args.size() + 1);
    // By convention the first argument is the program itself; the caller's args follow it.
    launch.argv.push_back(program);
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.working_directory = working_directory.string();
    launch.environment = environment;

    int error = 0;
    ChildProcess child = ChildProcess::start(launch, error);
    if (!child.valid()) return CaptureFailure{CaptureFailure::Step::start, error};

    Stream out;
    Stream err;
    out.fd = child.release_stdout();
    err.fd = child.release_stderr();

    // The callback refers to wake, so wake is declared before waker and is destroyed after it on
    // every return.
    WakeFd wake;
    StopSignal::WakeRegistration waker;
    if (cancel != nullptr) waker = cancel->on_stop([&wake] { wake.signal(); });

    // Counted from before the launch, so the time spent starting the child uses up part of the
    // time-out.
    const std::optional<Clock::time_point> deadline =
        timeout ? std::optional(started + *timeout) : std::nullopt;
    CapturedRun run;
    std::optional<ProcessExit> leader_exit;
    // Set once the session is gone (the leader ended or was stopped): from
    // then on the streams get only the grace period to reach their end.
    std::optional<Clock::time_point> session_killed;

    for (;;) {
        // The decision to stop is made once, and not after the leader's exit was seen: a program
        // that finished is not reported as timed out because its output took longer.
        if (!run.stopped && !leader_exit) {
            const bool cancelled = cancel != nullptr && cancel->stop_requested();
            const bool too_large = run.too_large;
            const bool expired = deadline && Clock::now() >= *deadline;
            if (cancelled || expired || too_large) {
                run.stopped = true;
                run.cancelled = cancelled;
                // When both hold in the same round, cancellation wins and the run does not count
                // as timed out.
                run.timed_out = expired && !cancelled;
                child.kill_tree();
                session_killed = Clock::now();
            }
        }
        if (!leader_exit) {
            // Ask without waiting whether the leader has ended (also after a
            // kill: the exit is what the wait below collects).
            auto exited = child.exited(error);
            if (error != 0) return CaptureFailure{CaptureFailure::Step::poll, error};
            if (exited) {
                leader_exit = exited;
                // Whatever the leader left running ends with it.
                child.kill_tree();
                if (!session_killed) session_killed = Clock::now();
            }
        }
        // Both conditions are needed: output may still sit in the pipes after the exit, and a
        // program may close its pipes long before it ends.
        if (leader_exit && !out.open() && !err.open()) break;

        int wait_ms = -1;
        if (session_killed) {
            const auto grace_end = *session_killed + kEscapedOutputGrace;
            const auto now = Clock::now();
            if (now >= grace_end) break;
            // The cast drops fractions, so one is added: 99.6 ms left gives 100. Without it the
            // last fraction of a millisecond would make poll return at once, again and again.
            wait_ms = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(grace_end - now).count() + 1);
            // After a kill the exit is asked for at least every 5 ms, so the run need not use up
            // the whole grace period.
            if (!leader_exit) wait_ms = std::min(wait_ms, 5);
        } else if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            wait_ms = static_cast<int>(std::max<std::int64_t>(0, left.count()) + 1);
        }
        // Without an exit descriptor poll cannot report the exit, so the loop looks for it every
        // 50 ms at the latest: -1 becomes 50, while 5 stays 5.
        if (child.exit_fd() < 0 && !leader_exit) wait_ms = wait_ms < 0 ? 50 : std::min(wait_ms, 50);

        pollfd fds[4];
        nfds_t count = 0;
        const auto add = [&](int fd) -> int {
            // A closed stream takes no slot; its index of -1 makes readable() answer false. The
            // four calls below match the size of the array.
            if (fd < 0) return -1;
            fds[count] = pollfd{fd, POLLIN, 0};
            return static_cast<int>(count++);
        };
        const int out_index = add(out.fd);
        const int err_index = add(err.fd);
        const int exit_index = leader_exit ? -1 : add(child.exit_fd());
        const int wake_index = run.stopped ? -1 : add(wake.fd());
        (void)exit_index;
        const int ready = ::poll(fds, count, wait_ms);
        if (ready < 0) {
            // The next round works out the remaining time and checks for a stop again.
            if (errno == EINTR) continue;
            return CaptureFailure{CaptureFailure::Step::poll, errno};
        }
        const auto readable = [&](int index) {
            // A pipe whose writers are gone may report only POLLHUP. It must still be read, since
            // that read sees the end and closes the descriptor.
            return index >= 0 && (fds[index].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        };
        if (readable(out_index)) out.read_some(limits);
        if (readable(err_index)) err.read_some(limits);
        // Only marks the run; the check at the top of the next round does the killing.
        if (limits.fail_above != 0 && (out.total > limits.fail_above || err.total > limits.fail_above))
            run.too_large = true;
        if (readable(wake_index)) {
            // Resets the counter; otherwise the descriptor would stay readable and poll would no
            // longer wait.
            std::uint64_t value = 0;
            (void)!::read(wake.fd(), &value, sizeof value);
        }
    }
    waker.reset();

    // The session is killed and the leader has ended (or is ending): collect
    // it last, so that its id could not be reused meanwhile.
    child.kill_tree();
    const auto reaped = child.reap(error);
    if (!reaped)
        return CaptureFailure{run.stopped ? CaptureFailure::Step::wait : CaptureFailure::Step::poll, error};
    // The kill itself would show up as a signal's exit code, so a stopped run gets the fixed code
    // instead.
    run.exit_code = run.stopped ? kStoppedExitCode : reaped->shell_code();
    run.out = std::move(out.kept);
    run.err = std::move(err.kept);
    run.out_truncated = out.truncated;
    run.err_truncated = err.truncated;
    run.duration_ms = elapsed_ms(started);
    return run;
}

}  // namespace brackwen::platform
