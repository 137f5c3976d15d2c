/*
 * Runs shells on pseudo terminals and reports their output and end as events. A spawn uses two
 * background threads: a waiter that starts the shell, waits for its exit and drops its map entry,
 * and a reader that turns terminal bytes into output events. The map owns the sessions, calls in
 * progress share them for their duration, and the waiter holds weak references. When the last
 * owner lets go, the session kills what is left of the shell and signals the reader. The waiter
 * learns the terminal's id through a promise, once the session is in the map.
 */
#include "workspace/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <map>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/encoding/utf8.h"
#include "base/json/record_kit.h"
#include "base/os_error.h"
#include "base/unicode.h"
#include "base/unique_fd.h"
#include "platform/captured_run.h"
#include "platform/process.h"
#include "platform/pty.h"
#include "workspace/terminal_support.h"

namespace brackwen::json {

struct U16 {
    using type = std::uint16_t;
    static constexpr std::string_view name = "u16";
};

template <>
struct RecordTraits<workspace::TerminalSpawnRequest> {
    using R = workspace::TerminalSpawnRequest;
    static constexpr std::string_view expecting = "struct TerminalSpawnRequest";
    static constexpr auto fields =
        std::make_tuple(optional("cwd", &R::cwd), optional<UnsignedCodec<U16>>("cols", &R::cols),
                        optional<UnsignedCodec<U16>>("rows", &R::rows));
};

}  // namespace brackwen::json

namespace brackwen::workspace {

namespace {

using ordered = nlohmann::ordered_json;

// Invalid UTF-8 in a text becomes U+FFFD; with the default handler dump() would throw.
std::string dump(const ordered& value) {
    return value.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

// The size of one read. With kDrainReads it bounds what a stopped reader still takes: 256 reads of
// 8192 bytes, 2 MiB.
constexpr std::size_t kReadBlock = 8192;
// Reads a stopped reader still takes from what the stream holds, so the
// last words of a shell arrive even when its session is released at once.
constexpr int kDrainReads = 256;
// Bulk output (a build log, `cat` of a large file) arrives a pseudo
// terminal buffer at a time; gathering it into larger events costs the
// interface far fewer deliveries. A read at least this large counts as
// bulk, and the reader then waits up to kGatherWaitMs for more, up to
// kGatherBytes per event. Typed echo is smaller and goes out at once.
constexpr std::size_t kBulkRead = 1024;
// Tested before each further read, so an event can exceed it by the text of one read.
constexpr std::size_t kGatherBytes = 64 * 1024;
// Applies to each wait, not to the whole event: every piece that arrives starts a new 2 ms.
constexpr int kGatherWaitMs = 2;

// The first entry of that name wins. The "=" must follow the name directly, so "SHELL" does not
// match "SHELLOPTS=x"; an entry "PATH=" gives an empty text, not nullopt.
std::optional<std::string> environment_value(const std::vector<std::string>& environment,
                                             std::string_view name) {
    for (const auto& entry : environment) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

// Drops every earlier entry of the name before adding the new one, so the child cannot pick up an
// old duplicate. The list is taken by value, which leaves the caller's environment unchanged.
std::vector<std::string> with_variable(std::vector<std::string> environment, std::string_view name,
                                       std::string_view value) {
    std::erase_if(environment, [&](const std::string& entry) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
               entry[name.size()] == '=';
    });
    environment.push_back(std::string(name) + "=" + std::string(value));
    return environment;
}

bool is_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string current_directory() {
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
        // The buffer doubles from 4096 bytes while the path does not fit; 2 MiB is the last size
        // tried, since only then is it above 1 MiB. Any other failure gives "." at once.
        if (errno != ERANGE || buffer.size() > (1U << 20)) return ".";
        buffer.resize(buffer.size() * 2);
    }
}

// Output decoding across reads: a character the read cut off waits for its
// remaining bytes; anything invalid becomes U+FFFD at once.
class OutputDecoder {
  public:
    // If one read ends with C3 and the next begins with A9, the first call holds C3 back and the
    // second returns the whole "é". The order of calls must therefore be the order of the bytes.
    std::string take(std::string_view bytes) {
        carry_.append(bytes);
        const std::size_t keep = utf8::incomplete_suffix_length(carry_);
        std::string text = utf8::decode_lossy(std::string_view(carry_).substr(0, carry_.size() - keep));
        carry_.erase(0, carry_.size() - keep);
        return text;
    }
    // For the end of the stream: bytes still held back can no longer be completed, and together
    // they become a single U+FFFD.
    std::string finish() {
        std::string text = carry_.empty() ? std::string() : std::string(utf8::kReplacement);
        carry_.clear();
        return text;
    }

  private:
    std::string carry_;
};

}  // namespace

Result<TerminalSpawnRequest> read_terminal_spawn_request(const nlohmann::json& value) {
    return json::read_record<TerminalSpawnRequest>(value);
}

std::string write_terminal_spawn_result(const TerminalSpawnResult& result) {
    ordered out;
    out["terminalId"] = result.terminal_id;
    out["cwd"] = result.cwd;
    out["shell"] = result.shell;
    out["processId"] = result.process_id ? ordered(*result.process_id) : ordered(nullptr);
    return dump(out);
}

// A clean exit gives {"terminalId":"...","event":{"type":"exit","exitCode":0,"success":true}},
// with the keys in the order they are set here.
std::string terminal_event_payload(std::string_view terminal_id, const TerminalEvent& event) {
    ordered body;
    switch (event.type) {
        case TerminalEvent::Type::output:
            body["type"] = "output";
            body["data"] = event.text;
            break;
        case TerminalEvent::Type::exit:
            body["type"] = "exit";
            body["exitCode"] = event.exit_code;
            body["success"] = event.success;
            break;
        case TerminalEvent::Type::error:
            body["type"] = "error";
            body["message"] = event.text;
            break;
    }
    ordered out;
    out["terminalId"] = std::string(terminal_id);
    out["event"] = std::move(body);
    return dump(out);
}

// Spawn and resize both pass through here, so a request for 0 or 10 columns becomes 20 in either.
std::uint16_t terminal_columns(std::optional<std::uint16_t> cols) {
    return cols ? std::max<std::uint16_t>(*cols, 20) : 120;
}
std::uint16_t terminal_rows(std::optional<std::uint16_t> rows) {
    return rows ? std::max<std::uint16_t>(*rows, 5) : 30;
}

// Takes the first variable that is valid UTF-8 and not blank, so an unusable COMSPEC falls through
// to SHELL and then to /bin/sh.
std::string terminal_shell(const std::vector<std::string>& environment) {
    for (std::string_view name : {"COMSPEC", "SHELL"}) {
        auto value = environment_value(environment, name);
        if (value && utf8::is_valid(*value) && !trim_white_space(*value).empty()) return *value;
    }
    return "/bin/sh";
}

// ---- sessions --------------------------------------------------------------

namespace {

// One live terminal. The last release kills what is left of the shell's
// session, stops the reader and closes the master and the writer.
struct Session {
    // Set once the shell has started and before the session enters the map, so whoever finds the
    // session there can read it without a lock.
    pid_t pid = -1;
    // Held apart from the session because the waiter reads it after the exit, when the session
    // itself may be gone.
    std::shared_ptr<std::atomic<bool>> killed = std::make_shared<std::atomic<bool>>(false);
    // Separate from `writer_lock`, so a write that blocks on a full terminal does not hold up a
    // resize.
    PoisonableMutex master_lock;
    UniqueFd master;
    PoisonableMutex writer_lock;
    UniqueFd writer;
    // A duplicate of the reader's eventfd: both share one counter, so a write here wakes the
    // reader's poll.
    UniqueFd reader_stop;

    ~Session() {
        (void)platform::kill_child_session(pid);
        const std::uint64_t one = 1;
        if (reader_stop.get() >= 0) (void)!::write(reader_stop.get(), &one, sizeof one);
    }
};

}  // namespace

// Waiters hold this weakly, so one that outlives the TerminalSessions object just skips the
// removal. `map_lock` guards `map` alone; `setup` is filled in the constructor and only read
// afterwards.
struct TerminalSessions::State {
    TerminalSetup setup;
    PoisonableMutex map_lock;
    std::map<std::string, std::shared_ptr<Session>> map;

    // An unusable lock is an error, an unknown id a null pointer. The shared reference keeps the
    // session and its descriptors alive after the map lock is released, even if the terminal is
    // killed meanwhile.
    Result<std::shared_ptr<Session>> find(const std::string& id) {
        auto guard = map_lock.lock();
        if (!guard.available()) return make_error("Terminal session map is unavailable");
        const auto it = map.find(id);
        return it == map.end() ? nullptr : it->second;
    }
    // Moves the map's reference to the caller, so a session whose last owner this is ends outside
    // the map lock.
    Result<std::shared_ptr<Session>> remove(const std::string& id) {
        auto guard = map_lock.lock();
        if (!guard.available()) return make_error("Terminal session map is unavailable");
        const auto it = map.find(id);
        if (it == map.end()) return std::shared_ptr<Session>();
        auto session = std::move(it->second);
        map.erase(it);
        return session;
    }
    // Removes `id` only while it still names `session` (an id can be reused
    // once its session is gone).
    void remove_if_same(const std::string& id, const std::weak_ptr<Session>& session) {
        std::shared_ptr<Session> removed;
        auto guard = map_lock.lock();
        if (!guard.available()) return;
        const auto it = map.find(id);
        const auto live = session.lock();
        if (it == map.end() || !live || it->second != live) return;
        // Released after the guard (declared first, destroyed last): the
        // session's end kills and closes outside the map lock.
        removed = std::move(it->second);
        map.erase(it);
    }
};

namespace {

void emit(const std::shared_ptr<EventSink>& sink, const std::string& id, const TerminalEvent& event) {
    sink->emit(kTerminalEvent, terminal_event_payload(id, event));
}

// Runs on its own thread, which owns both descriptors, until the terminal ends, a read fails, or a
// stop request has been served by draining what is left.
void forward_terminal_output(const std::shared_ptr<EventSink>& sink, const std::string& id, UniqueFd master,
                             UniqueFd stop) {
    OutputDecoder decoder;
    char buffer[kReadBlock];
    bool stopping = false;
    int drains = 0;
    for (;;) {
        pollfd fds[2] = {{master.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
        // While running, it waits for output or a stop without a time limit. Once stopping, only
        // the master is polled, with no wait. The eventfd is never read and so stays readable; it
        // has to be left out of the poll from then on.
        const int ready = ::poll(fds, stopping ? 1 : 2, stopping ? 0 : -1);
        if (ready < 0 && errno == EINTR) continue;
        // Looked at before the master, so that a shell pouring out text cannot delay the stop.
        if (!stopping && ready > 0 && (fds[1].revents & POLLIN)) {
            stopping = true;
            continue;
        }
        // Draining ends when nothing is waiting or after kDrainReads reads, so a process that
        // keeps writing to the terminal cannot hold this thread.
        if (stopping && (ready <= 0 || ++drains > kDrainReads)) break;
        const ssize_t got = ::read(master.get(), buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got == 0 || (got < 0 && errno == EIO)) break;  // every slave is closed
        if (got < 0) {
            emit(sink, id,
                 TerminalEvent(TerminalEvent::Type::error,
                               "Unable to read terminal output: " + last_os_error_text()));
            return;
        }
        std::string text = decoder.take(std::string_view(buffer, static_cast<std::size_t>(got)));
        // A 3-byte echo skips this and goes out at once; a read of 2000 bytes starts gathering. A
        // stopping reader does not wait for more.
        if (!stopping && static_cast<std::size_t>(got) >= kBulkRead) {
            while (text.size() < kGatherBytes) {
                pollfd more[2] = {{master.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
                const int again = ::poll(more, 2, kGatherWaitMs);
                if (again < 0 && errno == EINTR) continue;
                // A stop request goes back to the loop above, which drains
                // what is left.
                if (again <= 0 || (more[1].revents & POLLIN) || !(more[0].revents & (POLLIN | POLLHUP))) break;
                const ssize_t extra = ::read(master.get(), buffer, sizeof buffer);
                if (extra < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                // An end or a failure: what is gathered goes out first, and
                // the loop above meets the same end on its next read.
                if (extra <= 0) break;
                // The same decoder carries on, so a character split between two reads is joined
                // inside one event.
                text += decoder.take(std::string_view(buffer, static_cast<std::size_t>(extra)));
            }
        }
        if (!text.empty()) emit(sink, id, TerminalEvent(TerminalEvent::Type::output, std::move(text)));
    }
    std::string rest = decoder.finish();
    if (!rest.empty()) emit(sink, id, TerminalEvent(TerminalEvent::Type::output, std::move(rest)));
}

// The waiter's report to spawn(): error 0 with the shell's pid, or the error of the start with pid
// -1.
struct Started {
    int error = 0;
    pid_t pid = -1;
};

// The exit waiter, which also starts the shell: the child dies with the
// thread that started it, and this thread lives exactly as long as it.
void wait_terminal_exit(platform::ProcessLaunch launch, std::promise<Started> started,
                        std::future<std::string> id_future, std::shared_ptr<EventSink> sink,
                        std::weak_ptr<TerminalSessions::State> state, std::weak_ptr<Session> session,
                        std::shared_ptr<std::atomic<bool>> killed) {
    int error = 0;
    auto child = platform::ChildProcess::start(launch, error);
    // Must come before the wait for the id: spawn() blocks on this report and sends the id only
    // afterwards, so the other order would leave both threads waiting.
    started.set_value({error, child.valid() ? child.pid() : -1});
    if (!child.valid()) return;
    std::string id;
    try {
        // Blocks until spawn() has put the session into the map, so even a shell that exits at
        // once is removed after it was added. If spawn() returned early, its promise is destroyed
        // unset and get() throws.
        id = id_future.get();
    } catch (...) {
        // The spawn failed after the start: the child object ends the shell.
    }
    if (id.empty()) return;

    const auto exit = child.wait_exited(error);
    // Whatever the shell left behind goes with it, while its session id is
    // still reserved.
    child.kill_tree();
    int reap_error = 0;
    (void)child.reap(reap_error);
    // Done before the exit is reported, so a listener that reacts to the event no longer finds
    // this session under the id. When the map held the last reference, the session ends here and
    // tells the reader to stop.
    if (auto live = state.lock()) live->remove_if_same(id, session);
    if (!exit) {
        emit(sink, id,
             TerminalEvent(TerminalEvent::Type::error,
                           "Unable to wait for terminal process: " + os_error_text(error)));
        return;
    }
    TerminalEvent event(TerminalEvent::Type::exit);
    // A shell ended through kill() or kill_all() reports exit code 1, whichever signal it died of.
    if (killed->load()) {
        event.exit_code = 1;
    } else if (exit->signaled()) {
        // The shells' own convention: death by SIGKILL, signal 9, is reported as 137.
        event.exit_code = static_cast<std::uint32_t>(128 + exit->signal());
    } else {
        event.exit_code = static_cast<std::uint32_t>(exit->exit_code());
        event.success = event.exit_code == 0;
    }
    emit(sink, id, event);
}

}  // namespace

TerminalSessions::TerminalSessions(TerminalSetup setup) : state_(std::make_shared<State>()) {
    state_->setup = std::move(setup);
    // Filled in when none is given, so spawn() can call the clock without a check.
    if (!state_->setup.now_ms) state_->setup.now_ms = unix_now_ms;
}

TerminalSessions::~TerminalSessions() {
    kill_all();
}

// The steps run in a fixed order: check the folder, open the terminal, have the waiter start the
// shell, copy the descriptors, enter the session in the map, send the id, start the reader. A
// return between the start and the map entry needs no cleanup of its own: the local session and
// the unset promise are destroyed, and either one ends the shell.
Result<TerminalSpawnResult> TerminalSessions::spawn(AppHandle* app, const TerminalSpawnRequest& request) {
    const std::uint64_t now = state_->setup.now_ms();
    const std::vector<std::string>& base = state_->setup.environment;
    const std::string shell = terminal_shell(base);

    std::string cwd;
    // A blank text counts as no folder; any other is used exactly as sent, without trimming.
    if (request.cwd && !trim_white_space(*request.cwd).empty()) {
        cwd = *request.cwd;
    } else {
        cwd = current_directory();
    }
    if (!is_directory(cwd)) return make_error("Terminal cwd is not a directory");

    platform::PtyPair pair;
    if (const int error =
            platform::open_pty(terminal_rows(request.rows), terminal_columns(request.cols), pair);
        error != 0)
        return make_error("Unable to create terminal PTY: " + os_error_text(error));
    // Owned from here on, so every early return below closes both ends.
    UniqueFd master(pair.master), slave(pair.slave);

    platform::ProcessLaunch launch;
    const auto path = environment_value(base, "PATH").value_or("");
    // The program is looked up in the PATH the shell will get, falling back to the text as it
    // stands; argv[0] keeps the unresolved text either way.
    launch.program = platform::resolve_program_path(shell, path).value_or(shell);
    launch.argv = {shell};
    launch.working_directory = cwd;
    launch.environment =
        with_variable(with_variable(base, "TERM", "xterm-256color"), "COLORTERM", "truecolor");
    // Only the number is lent, so `slave` must stay open until the waiter has reported the start.
    launch.terminal_fd = slave.get();

    auto session = std::make_shared<Session>();
    auto sink = background_sink(app);
    std::promise<Started> started_promise;
    auto started_future = started_promise.get_future();
    std::promise<std::string> id_promise;
    // The thread body must be copyable: the one-shot channels travel in a
    // shared box.
    struct WaiterStart {
        std::promise<Started> started;
        std::future<std::string> id;
    };
    auto channels =
        std::make_shared<WaiterStart>(WaiterStart{std::move(started_promise), id_promise.get_future()});
    // The session is passed weakly because a strong reference would keep it alive as long as the
    // shell runs, and its destructor, which ends the shell, would wait for the shell to end.
    start_background_thread([launch, channels, sink, state = std::weak_ptr<State>(state_),
                             weak = std::weak_ptr<Session>(session), killed = session->killed] {
        wait_terminal_exit(launch, std::move(channels->started), std::move(channels->id), sink, state, weak,
                           killed);
    });
    // Waits for the start, so that its failure is this call's error and the pid is known below.
    const Started started = started_future.get();
    if (started.error != 0)
        return make_error("Unable to spawn terminal shell: " + os_error_text(started.error));
    session->pid = started.pid;

    // The reader owns a copy of the master and a stop descriptor the
    // session signals when it ends.
    UniqueFd reader(::fcntl(master.get(), F_DUPFD_CLOEXEC, 0));
    if (reader.get() < 0) return make_error("Unable to open terminal reader: " + last_os_error_text());
    UniqueFd reader_stop(::eventfd(0, EFD_CLOEXEC));
    if (reader_stop.get() < 0) return make_error("Unable to open terminal reader: " + last_os_error_text());
    // Each side closes its own descriptor, so the session never signals through a number the
    // reader has already closed.
    UniqueFd session_stop(::fcntl(reader_stop.get(), F_DUPFD_CLOEXEC, 0));
    if (session_stop.get() < 0) return make_error("Unable to open terminal reader: " + last_os_error_text());
    UniqueFd writer(::fcntl(master.get(), F_DUPFD_CLOEXEC, 0));
    if (writer.get() < 0) return make_error("Unable to open terminal writer: " + last_os_error_text());
    // Without this close the reader would never see the end of the stream.
    slave.reset();
    // No lock is taken: until the session is in the map no other thread can reach these fields.
    session->master = std::move(master);
    session->writer = std::move(writer);
    session->reader_stop = std::move(session_stop);

    std::string id = "terminal-" + std::to_string(now);
    {
        // The search for a free id and the insertion share one lock, so two spawns cannot take the
        // same id. At 1700000000000 ms the first gets "terminal-1700000000000", a second
        // "terminal-1700000000000-1".
        auto guard = state_->map_lock.lock();
        if (!guard.available()) return make_error("Terminal session map is unavailable");
        // The smallest free suffix when this millisecond already names a
        // live session.
        const std::string base_id = id;
        for (unsigned n = 1; state_->map.count(id) != 0; ++n)
            id = base_id + "-" + std::to_string(n);
        state_->map.emplace(id, session);
    }
    id_promise.set_value(id);
    auto reader_fds =
        std::make_shared<std::pair<UniqueFd, UniqueFd>>(std::move(reader), std::move(reader_stop));
    // Started last because its events carry the id; what the shell wrote before this waits in the
    // terminal's buffer.
    start_background_thread([sink, id, reader_fds] {
        forward_terminal_output(sink, id, std::move(reader_fds->first), std::move(reader_fds->second));
    });

    TerminalSpawnResult result;
    result.terminal_id = id;
    result.cwd = cwd;
    // Only the reported text is changed; the shell was started in the folder with its original
    // bytes.
    if (!utf8::is_valid(result.cwd)) result.cwd = utf8::decode_lossy(result.cwd);
    result.shell = shell;
    result.process_id = static_cast<std::uint32_t>(started.pid);
    return result;
}

// False means the id is unknown; a failed write is an error, though part of the data may already
// have gone in. The writer lock is held for the whole text, so two callers' input does not mix.
Result<bool> TerminalSessions::write(const std::string& terminal_id, std::string_view data) {
    auto found = state_->find(terminal_id);
    if (!found) return std::move(found).error();
    const auto session = *found;
    if (!session) return false;
    auto guard = session->writer_lock.lock();
    if (!guard.available()) return make_error("Terminal writer is unavailable");
    while (!data.empty()) {
        const ssize_t put = ::write(session->writer.get(), data.data(), data.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return make_error("Unable to write terminal input: " + last_os_error_text());
        // The terminal may take only part of the data, so the loop goes on with the rest.
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

Result<bool> TerminalSessions::resize(const std::string& terminal_id, std::uint16_t cols,
                                      std::uint16_t rows) {
    auto found = state_->find(terminal_id);
    if (!found) return std::move(found).error();
    const auto session = *found;
    if (!session) return false;
    auto guard = session->master_lock.lock();
    if (!guard.available()) return make_error("Terminal PTY is unavailable");
    // Rows go first here, the reverse of this method's own parameters. The minimums of spawn()
    // apply, so 0 by 0 becomes 20 columns by 5 rows.
    if (const int error =
            platform::resize_pty(session->master.get(), terminal_rows(rows), terminal_columns(cols));
        error != 0)
        return make_error("Unable to resize terminal: " + os_error_text(error));
    return true;
}

namespace {

// The flag is set before the signal is sent: the waiter may see the exit immediately, and with the
// order reversed it could report 137 instead of 1.
int kill_terminal_process_tree(Session& session) {
    session.killed->store(true);
    return platform::kill_child_session(session.pid);
}

}  // namespace

// The entry leaves the map first, so a second call for the same id returns false, and the id is
// gone even when the kill reports an error. The reader is stopped when the last reference to the
// session goes.
Result<bool> TerminalSessions::kill(const std::string& terminal_id) {
    auto removed = state_->remove(terminal_id);
    if (!removed) return std::move(removed).error();
    const auto session = *removed;
    if (!session) return false;
    if (const int error = kill_terminal_process_tree(*session); error != 0)
        return make_error("Unable to kill terminal process tree: " + os_error_text(error));
    return true;
}

// The whole map is taken out under the lock and the killing done after it, so waiters and other
// calls are not held up. The object stays usable, and a later spawn() fills the map again.
void TerminalSessions::kill_all() {
    std::map<std::string, std::shared_ptr<Session>> sessions;
    {
        auto guard = state_->map_lock.lock();
        if (!guard.available()) return;
        sessions.swap(state_->map);
    }
    for (auto& [id, session] : sessions)
        (void)kill_terminal_process_tree(*session);
}

// In text order, as the map sorts them; an unusable lock gives an empty list, the same as no
// terminals.
std::vector<std::string> TerminalSessions::ids() const {
    std::vector<std::string> out;
    auto guard = state_->map_lock.lock();
    if (!guard.available()) return out;
    for (const auto& [id, session] : state_->map)
        out.push_back(id);
    return out;
}

// ---- the program's map -----------------------------------------------------

namespace {

// Read while the program is loaded, before anything in it sets a variable.
const std::vector<std::string> g_loaded_environment = platform::current_environment();

// `mutex` guards both members below; `sessions` is made on first use and never replaced.
struct ProgramTerminals {
    std::mutex mutex;
    std::optional<std::vector<std::string>> environment;
    std::unique_ptr<TerminalSessions> sessions;
};

ProgramTerminals& program_terminals() {
    static auto* p = new ProgramTerminals;  // threads may outlive static destruction
    return *p;
}

}  // namespace

// Counts only before the first call of terminal_sessions(), which copies the environment into the
// sessions it makes.
void set_terminal_environment(std::vector<std::string> environment) {
    std::lock_guard lock(program_terminals().mutex);
    program_terminals().environment = std::move(environment);
}

// The reference stays valid after the lock is released, since the object is never destroyed.
TerminalSessions& terminal_sessions() {
    auto& p = program_terminals();
    std::lock_guard lock(p.mutex);
    if (!p.sessions) {
        p.sessions = std::make_unique<TerminalSessions>(
            TerminalSetup{p.environment.value_or(g_loaded_environment), unix_now_ms});
    }
    return *p.sessions;
}

// Makes the program's sessions object if there is none yet, which also fixes its environment.
void kill_all_terminal_sessions() {
    terminal_sessions().kill_all();
}

}  // namespace brackwen::workspace
