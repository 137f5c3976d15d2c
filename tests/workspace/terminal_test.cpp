// Terminal sessions on real shells in pseudo terminals: ids, spawn rules,
// output decoding, exits, kills and the shutdown of every session.
#include "workspace/terminal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>

#include "base/encoding/utf8.h"
#include "platform/process.h"
#include "recording_app.h"
#include "support/temp_dir.h"
#include "workspace/terminal_support.h"

namespace brackwen::workspace {
namespace {

using testing::RecordingApp;
using Events = std::vector<RecordingApp::Event>;

// A pinned environment: the shell comes from these entries only, never from
// the test process's own variables.
std::vector<std::string> pinned_environment(std::vector<std::string> extra, const std::string& home) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home, "LANG=C.UTF-8"};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Sessions share one recorder, so the list mixes their events. The name is tested first because
// at() throws on a payload without terminalId. The result holds copies, in the order emitted.
Events of_terminal(const Events& all, const std::string& id) {
    Events out;
    for (const auto& e : all) {
        if (e.name == kTerminalEvent && e.payload.at("terminalId") == id) out.push_back(e);
    }
    return out;
}

std::string output_of(const Events& all, const std::string& id) {
    std::string text;
    for (const auto& e : of_terminal(all, id)) {
        if (e.payload["event"]["type"] == "output") text += e.payload["event"]["data"].get<std::string>();
    }
    return text;
}

// Points at a thread-local copy, since the events of_terminal returns are gone after the loop. The
// next call on the same thread that finds an exit overwrites it, so a caller copies the value at
// once, as wait_exit does. Null means no exit event yet.
const nlohmann::json* exit_of(const Events& all, const std::string& id) {
    static thread_local nlohmann::json found;
    for (const auto& e : of_terminal(all, id)) {
        if (e.payload["event"]["type"] == "exit") {
            found = e.payload["event"];
            return &found;
        }
    }
    return nullptr;
}

// A killed process keeps its entry until its parent reaps it, so the states Z and X count as dead,
// as does a pid whose status can't be read.
bool process_alive(pid_t pid) {
    const auto status = platform::read_process_status(pid);
    return status && status->state != 'Z' && status->state != 'X';
}

class Terminals : public ::testing::Test {
  protected:
    Terminals() : sessions_(setup({"SHELL=/bin/bash"})) {}
    ~Terminals() override {
        // Order matters: the kill ends the shells, then the join waits for the threads that still
        // emit into app_. Both have to happen in this body, before the members are destroyed.
        sessions_.kill_all();
        EXPECT_TRUE(join_background_threads(std::chrono::seconds(30)));
    }

    // The clock is now_, which stands still unless a test moves it, so the ids built from it can
    // be predicted.
    TerminalSetup setup(std::vector<std::string> extra) {
        return TerminalSetup{pinned_environment(std::move(extra), home_.str()),
                             [this] { return now_.load(); }};
    }

    TerminalSpawnResult spawn(TerminalSpawnRequest request = {}) {
        auto result = sessions_.spawn(&app_, request);
        EXPECT_TRUE(result) << (result ? "" : result.message());
        return result ? *result : TerminalSpawnResult{};
    }

    // Waits until the terminal's output contains `text`.
    bool wait_output(const std::string& id, const std::string& text) {
        // The condition runs with the recorder's mutex held, so it must work on the list it is
        // handed; calling app_.events() inside would lock the same mutex twice.
        return app_.wait_until(
            [&](const Events& all) { return output_of(all, id).find(text) != std::string::npos; });
    }
    // The number the shell printed as "<label>=<digits>" on a line (the
    // echo of the typed command shows the variable, not digits); -1 if none.
    int printed_number(const std::string& id, const std::string& label) {
        // The closing \r makes sure the number is complete. If a read ends after BG=12 of BG=1234,
        // there is no match yet and the wait goes on.
        const std::regex pattern(label + "=([0-9]+)\r");
        std::smatch m;
        // The match results are iterators into this string, so it has to outlive the lambda and
        // stay unchanged until m[1] is read.
        std::string out;
        if (!app_.wait_until([&](const Events& all) {
                out = output_of(all, id);
                return std::regex_search(out, m, pattern);
            }))
            return -1;
        return std::stoi(m[1]);
    }
    const nlohmann::json wait_exit(const std::string& id) {
        EXPECT_TRUE(app_.wait_until([&](const Events& all) { return exit_of(all, id) != nullptr; }));
        const auto all = app_.events();
        const auto* exit = exit_of(all, id);
        return exit ? *exit : nlohmann::json();
    }

    // Declared first because the constructor of sessions_ calls setup(), which reads home_.
    // Destruction runs the other way round: sessions_ goes before the recorder and the clock it
    // refers to.
    testing::TempDir home_{"brackwen-terminal-home"};
    std::atomic<std::uint64_t> now_{1700000000000};
    RecordingApp app_;
    TerminalSessions sessions_;
};

TEST(TerminalRules, SizesTakeTheirLowerBounds) {
    // No value gives the default of 120 by 30, while a given 0 is a real value and is raised to 20
    // by 5. So 6 becomes 20 columns but stays 6 rows.
    struct Case {
        std::optional<std::uint16_t> given;
        std::uint16_t cols, rows;
    } cases[] = {{std::nullopt, 120, 30}, {0, 20, 5}, {5, 20, 5}, {6, 20, 6}, {20, 20, 20}, {21, 21, 21},
                 {65535, 65535, 65535}};
    for (const auto& c : cases) {
        EXPECT_EQ(terminal_columns(c.given), c.cols);
        EXPECT_EQ(terminal_rows(c.given), c.rows);
    }
}

TEST(TerminalRules, ShellComesFromComspecThenShellThenBinSh) {
    // A variable that is blank or not valid UTF-8 counts as unset, and the next one is tried.
    // Names must match in full: COMSPECX is not COMSPEC.
    struct Case {
        std::vector<std::string> env;
        std::string shell;
    } cases[] = {
        {{}, "/bin/sh"},  // where the other system would start cmd.exe
        {{"COMSPEC=/bin/bash"}, "/bin/bash"},
        {{"COMSPEC=/bin/bash", "SHELL=/bin/sh"}, "/bin/bash"},
        {{"COMSPEC=  \t", "SHELL=/bin/bash"}, "/bin/bash"},
        {{"COMSPEC=\xE3\x80\x80", "SHELL= bash "}, " bash "},  // ideographic space is blank; used untrimmed
        {{"COMSPEC=\xFF", "SHELL=/bin/bash"}, "/bin/bash"},    // not valid UTF-8
        {{"SHELL="}, "/bin/sh"},
        {{"COMSPECX=/bin/bash"}, "/bin/sh"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(terminal_shell(c.env), c.shell) << c.env.size();
}

TEST(TerminalRules, SpawnRequestFormsAndEncodings) {
    auto object = read_terminal_spawn_request(nlohmann::json::parse(R"({"cwd":"/w","cols":100,"x":1})"));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->cwd, "/w");
    EXPECT_EQ(object->cols, 100);
    EXPECT_FALSE(object->rows);
    // The array form is positional: cwd, cols, rows. Null marks an absent value, but its place
    // must be there: two elements are too few.
    auto array = read_terminal_spawn_request(nlohmann::json::parse(R"(["/w", 100, 40])"));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->rows, 40);
    auto nulls = read_terminal_spawn_request(nlohmann::json::parse(R"([null, null, null])"));
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->cwd);
    struct Bad {
        const char* json;
        const char* message;
    } bad[] = {
        {R"(["/w", 100])", "invalid length 2, expected struct TerminalSpawnRequest with 3 elements"},
        {R"(["/w", 100, 40, 1])", "invalid length 4, expected fewer elements in array"},
        {R"({"rows":65536})", "invalid value: integer `65536`, expected u16"},
        {R"("x")", "invalid type: string \"x\", expected struct TerminalSpawnRequest"},
    };
    for (const auto& b : bad) {
        auto r = read_terminal_spawn_request(nlohmann::json::parse(b.json));
        ASSERT_FALSE(r) << b.json;
        EXPECT_EQ(r.message(), b.message) << b.json;
    }
    EXPECT_EQ(write_terminal_spawn_result({"terminal-1", "/w", "/bin/sh", 42}),
              R"({"terminalId":"terminal-1","cwd":"/w","shell":"/bin/sh","processId":42})");
    EXPECT_EQ(terminal_event_payload("t", TerminalEvent(TerminalEvent::Type::exit, "", 137, false)),
              R"({"terminalId":"t","event":{"type":"exit","exitCode":137,"success":false}})");
    EXPECT_EQ(terminal_event_payload("t", TerminalEvent(TerminalEvent::Type::output, "a\"b")),
              R"({"terminalId":"t","event":{"type":"output","data":"a\"b"}})");
    EXPECT_EQ(terminal_event_payload("t", TerminalEvent(TerminalEvent::Type::error, "m")),
              R"({"terminalId":"t","event":{"type":"error","message":"m"}})");
}

TEST_F(Terminals, WorkingDirectoryRules) {
    testing::TempDir dir;
    std::ofstream(dir / "file") << "x";
    // A blank cwd counts as absent and falls back to the test process's directory. Other text is
    // used untrimmed: with a blank in front, the absolute path becomes a relative one that doesn't
    // exist.
    struct Case {
        std::optional<std::string> cwd;
        std::string expect;  // the reply's cwd, or the failure
        bool ok;
    } cases[] = {
        {std::nullopt, std::filesystem::current_path().string(), true},
        {" \t ", std::filesystem::current_path().string(), true},
        {dir.str(), dir.str(), true},
        {(dir / "file").string(), "Terminal cwd is not a directory", false},
        {" " + dir.str() + " ", "Terminal cwd is not a directory", false},
        {(dir / "missing").string(), "Terminal cwd is not a directory", false},
    };
    for (const auto& c : cases) {
        auto r = sessions_.spawn(&app_, {c.cwd, std::nullopt, std::nullopt});
        ASSERT_EQ(static_cast<bool>(r), c.ok) << c.expect;
        if (c.ok) {
            EXPECT_EQ(r->cwd, c.expect);
            EXPECT_EQ(r->shell, "/bin/bash");
            EXPECT_TRUE(r->process_id.has_value());
        } else {
            EXPECT_EQ(r.message(), c.expect);
        }
    }
    // A directory whose name really has the blanks is used with them.
    std::filesystem::create_directory(dir / " padded ");
    auto padded = sessions_.spawn(&app_, {(dir / " padded ").string(), std::nullopt, std::nullopt});
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->cwd, (dir / " padded ").string());
}

TEST_F(Terminals, SizeReachesTheShell) {
    const auto t = spawn({std::nullopt, 100, 40});
    // write() returns a result around a bool: the star takes the bool, which says whether the id
    // names a session. stty prints rows before columns, so 100 by 40 reads 40 100.
    ASSERT_TRUE(*sessions_.write(t.terminal_id, "stty size\n"));
    EXPECT_TRUE(wait_output(t.terminal_id, "40 100"));
    ASSERT_TRUE(*sessions_.resize(t.terminal_id, 3, 2));  // raised to 20 by 5
    ASSERT_TRUE(*sessions_.write(t.terminal_id, "stty size\n"));
    EXPECT_TRUE(wait_output(t.terminal_id, "5 20"));
}

TEST_F(Terminals, SplitCharacterArrivesWholeAcrossReads) {
    const auto t = spawn();
    // The three octal bytes are the UTF-8 form of the euro sign. The pause sends the first one off
    // alone, so the decoder has to keep it until the other two arrive. The echoed command shows
    // only the escapes and can't satisfy the wait.
    ASSERT_TRUE(*sessions_.write(t.terminal_id, "printf '\\342'; sleep 0.2; printf '\\202\\254\\n'\n"));
    ASSERT_TRUE(wait_output(t.terminal_id, "\xE2\x82\xAC\r\n"));
    const auto all = app_.events();
    EXPECT_EQ(output_of(all, t.terminal_id).find(utf8::kReplacement), std::string::npos);
    // The two halves came in separate reads: the echo of the command line
    // and the character are at least two events.
    EXPECT_GE(of_terminal(all, t.terminal_id).size(), 2u);
}

TEST_F(Terminals, ExitCodesAndSignals) {
    // $$ is the shell itself. Death by a signal is reported as 128 plus its number, so SIGKILL
    // gives 128 + 9 = 137.
    struct Case {
        const char* input;
        std::uint32_t code;
        bool success;
    } cases[] = {{"exit 0\n", 0, true}, {"exit 7\n", 7, false}, {"kill -KILL $$\n", 137, false}};
    for (const auto& c : cases) {
        ++now_;  // a fresh id per case
        const auto t = spawn();
        ASSERT_TRUE(*sessions_.write(t.terminal_id, c.input));
        // Once the exit event is seen, the checks below run without a wait, so the session has to
        // be removed before that event is emitted.
        const auto exit = wait_exit(t.terminal_id);
        EXPECT_EQ(exit["exitCode"], c.code) << c.input;
        EXPECT_EQ(exit["success"], c.success) << c.input;
        // The waiter removed the session: the commands answer false.
        EXPECT_FALSE(*sessions_.write(t.terminal_id, "x"));
        EXPECT_FALSE(*sessions_.resize(t.terminal_id, 80, 24));
        EXPECT_FALSE(*sessions_.kill(t.terminal_id));
    }
    ASSERT_TRUE(join_background_threads(std::chrono::seconds(30)));
    // End of stream is not an error: no "error" event at any exit.
    for (const auto& e : app_.events())
        EXPECT_NE(e.payload["event"]["type"], "error") << e.text;
}

TEST_F(Terminals, KillEndsTheWholeTree) {
    const auto t = spawn();
    ASSERT_TRUE(*sessions_.write(t.terminal_id, "sleep 300 & echo BG=$!\n"));
    const pid_t sleeper = printed_number(t.terminal_id, "BG");
    ASSERT_GT(sleeper, 0);
    ASSERT_TRUE(process_alive(sleeper));
    EXPECT_TRUE(*sessions_.kill(t.terminal_id));
    EXPECT_FALSE(*sessions_.kill(t.terminal_id));
    const auto exit = wait_exit(t.terminal_id);
    // A session ended through kill() reports 1, not 137 as when the shell kills itself.
    EXPECT_EQ(exit["exitCode"], 1);
    EXPECT_EQ(exit["success"], false);
    // Checked without waiting: the shell's children must be gone by the time the exit event is
    // out.
    EXPECT_FALSE(process_alive(sleeper));
}

TEST_F(Terminals, ProcessThatLeftTheSessionCannotHoldTheKill) {
    const auto t = spawn();
    // setsid moves the child into a session of its own. exec keeps the pid that $$ printed, so ESC
    // names the sleep; its 30 seconds limit how long it lingers if the test stops early.
    ASSERT_TRUE(*sessions_.write(t.terminal_id, "setsid sh -c 'echo ESC=$$; exec sleep 30' &\n"));
    const pid_t escaped = printed_number(t.terminal_id, "ESC");
    ASSERT_GT(escaped, 0);
    EXPECT_TRUE(*sessions_.kill(t.terminal_id));
    EXPECT_EQ(wait_exit(t.terminal_id)["exitCode"], 1);
    // The escaped sleep still holds the slave; the reader ends by its stop
    // descriptor regardless.
    EXPECT_TRUE(join_background_threads(std::chrono::seconds(30)));
    EXPECT_TRUE(process_alive(escaped));  // out of reach of the session kill
    ::kill(escaped, SIGKILL);
}

TEST_F(Terminals, UnknownIdsAnswerFalseAndEmitNothing) {
    EXPECT_FALSE(*sessions_.write("terminal-1", "x"));
    EXPECT_FALSE(*sessions_.resize("terminal-1", 80, 24));
    EXPECT_FALSE(*sessions_.kill("terminal-1"));
    sessions_.kill_all();  // nothing to do
    EXPECT_TRUE(sessions_.ids().empty());
    EXPECT_TRUE(app_.events().empty());
}

TEST_F(Terminals, KillAllEndsEverySession) {
    const auto a = spawn();
    const auto b = spawn();
    ASSERT_NE(a.terminal_id, b.terminal_id);  // one injected millisecond
    EXPECT_EQ(a.terminal_id, "terminal-1700000000000");
    // The clock hasn't moved, so the second id would equal the first and gets the suffix -1.
    EXPECT_EQ(b.terminal_id, "terminal-1700000000000-1");
    sessions_.kill_all();
    EXPECT_TRUE(sessions_.ids().empty());
    for (const auto& t : {a, b}) {
        const auto exit = wait_exit(t.terminal_id);
        EXPECT_EQ(exit["exitCode"], 1);
    }
    EXPECT_TRUE(join_background_threads(std::chrono::seconds(30)));
    // The counts are read only after the join, as threads may still be finishing when the exit
    // event arrives.
    EXPECT_EQ(running_background_threads(), 0u);
    EXPECT_EQ(platform::live_child_process_count(), 0u);
}

TEST_F(Terminals, ShellThatCannotStartLeavesNoSession) {
    TerminalSessions broken(setup({"SHELL=/nonexistent"}));
    auto r = broken.spawn(&app_, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message(), "Unable to spawn terminal shell: No such file or directory (os error 2)");
    EXPECT_TRUE(broken.ids().empty());
    EXPECT_TRUE(join_background_threads(std::chrono::seconds(30)));
    EXPECT_EQ(platform::live_child_process_count(), 0u);
}

TEST_F(Terminals, BareShellNameGoesThroughPath) {
    TerminalSessions bare(setup({"SHELL=sh"}));
    auto r = bare.spawn(&app_, {});
    ASSERT_TRUE(r) << r.message();
    EXPECT_EQ(r->shell, "sh");
    // The echo shows the variable names, so the expanded values can only come from the shell. The
    // pinned environment has neither variable; spawning adds them.
    ASSERT_TRUE(*bare.write(r->terminal_id, "echo TERM=$TERM COLORTERM=$COLORTERM\n"));
    EXPECT_TRUE(wait_output(r->terminal_id, "TERM=xterm-256color COLORTERM=truecolor"));
    // The fixture's destructor kills only what sessions_ started, so this local object ends its
    // own shell.
    bare.kill_all();
}

TEST_F(Terminals, ShutdownStepsDoNotWaitForABlockedReader) {
    // A shell sitting at its prompt: the reader is blocked in its wait.
    const auto t = spawn();
    ASSERT_TRUE(app_.wait_until([&](const Events& all) { return !output_of(all, t.terminal_id).empty(); }));
    sessions_.kill_all();  // returns without joining anything
    EXPECT_TRUE(join_background_threads());
}

TEST(TerminalSink, ClosedSinkDropsEmits) {
    RecordingApp app;
    auto sink = background_sink(&app);
    sink->emit("e", "1");
    close_background_sinks();
    sink->emit("e", "2");
    EXPECT_EQ(app.events().size(), 1u);
    EXPECT_TRUE(sink->closed());
    EXPECT_FALSE(background_sink(&app)->closed());  // a new host gets a fresh sink
    // The check above made a new sink for app, a local; it is closed before app goes away.
    close_background_sinks();
}

TEST(TerminalLocks, EscapingExceptionMakesALockUnavailable) {
    PoisonableMutex mutex;
    // The guard is a temporary released at the end of the statement, and a normal release leaves
    // the mutex usable.
    EXPECT_TRUE(mutex.lock().available());
    try {
        // Unwinding destroys this guard while the exception is in flight, which is what makes the
        // next lock unavailable.
        auto guard = mutex.lock();
        throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(mutex.lock().available());
}

}  // namespace
}  // namespace brackwen::workspace
