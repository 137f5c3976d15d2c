// The workspace watcher: the batching rules on synthetic messages with an
// injected clock, then the commands and the recursive watch on real inotify.
#include "workspace/watcher.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "recording_app.h"
#include "support/temp_dir.h"
#include "workspace/terminal_support.h"

namespace brackwen::workspace {
namespace {

namespace fs = std::filesystem;
using testing::RecordingApp;
using Events = std::vector<RecordingApp::Event>;
using Kind = WatcherMessage::Kind;
using Change = WatcherMessage::Change;
using std::chrono::milliseconds;

// ---- synthetic ---------------------------------------------------------------

class FakeClock final : public WatcherClock {
  public:
    // Time moves only when the inbox advances `at`, so the loop's age rules can be tested without
    // sleeping.
    std::chrono::steady_clock::time_point now() override { return at; }
    std::chrono::steady_clock::time_point at{};
};

// Steps of a script: a message arriving `after` a delay, or a silence that
// outlasts the loop's wait. The script ends with Stop.
struct Step {
    milliseconds after{0};
    // Empty stands for a wait that ran out, which the loop must tell apart from a message.
    std::optional<WatcherMessage> message;
};
Step change(std::vector<std::string> paths, milliseconds after = milliseconds(10),
            Change kind = Change::create) {
    return {after, WatcherMessage{Kind::change, kind, std::move(paths)}};
}
Step silence() {
    // Lasts the full silence period, so the loop sees its wait end with nothing received.
    return {kWatcherSilence, std::nullopt};
}

// Plays the steps back and moves the shared clock along with them. It holds the clock by
// reference, so the clock must outlive it.
class ScriptedInbox final : public WatcherInbox {
  public:
    ScriptedInbox(FakeClock& clock, std::vector<Step> steps)
        : clock_(clock), steps_(steps.begin(), steps.end()) {}
    std::optional<WatcherMessage> next(milliseconds wait) override {
        // A finished script keeps answering Stop, which guarantees that the loop gets told to end.
        if (steps_.empty()) return WatcherMessage{Kind::stop};
        Step step = std::move(steps_.front());
        steps_.pop_front();
        // A delay longer than the loop's wait would really have been a timeout first, so such a
        // script is reported as a failure.
        EXPECT_LE(step.after, wait);
        // The clock moves before the message is returned, so the loop reads the arrival time when
        // it handles the message.
        clock_.at += step.after;
        return step.message;
    }

  private:
    FakeClock& clock_;
    std::deque<Step> steps_;
};

// The payloads the loop emits for a script, as (paths, overflow).
struct Batch {
    std::vector<std::string> paths;
    bool overflow;
    bool operator==(const Batch&) const = default;
};
// The loop runs on the calling thread and returns at the Stop, so all events are recorded by the
// time they are read back.
std::vector<Batch> run_script(const std::string& root, std::vector<Step> steps) {
    RecordingApp app;
    EventSink sink(&app);
    FakeClock clock;
    ScriptedInbox inbox(clock, std::move(steps));
    run_workspace_watcher_loop(sink, root, inbox, clock);
    std::vector<Batch> out;
    for (const auto& e : app.events()) {
        EXPECT_EQ(e.name, kWorkspaceFilesChangedEvent);
        EXPECT_EQ(e.payload["root"], root);
        out.push_back(
            {e.payload["paths"].get<std::vector<std::string>>(), e.payload["overflow"].get<bool>()});
    }
    return out;
}

// The names come in counting order, which is not sorted order: f10 sorts before f2.
std::vector<std::string> numbered(const std::string& dir, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(dir + "/f" + std::to_string(i));
    return out;
}

TEST(WatcherForms, ComparisonAndDisplayForms) {
    struct Case {
        const char* path;
        const char* comparison;
    } forms[] = {{"/w/work/", "/w/work"},
                 {"/w/work//", "/w/work"},
                 {"/", "/"},
                 {"/w/Work", "/w/Work"},
                 {"C:\\Work\\", "C:\\Work\\"}};
    // Trailing slashes go, except for the root "/" itself. Letter case and backslashes are left as
    // they are.
    for (const auto& c : forms)
        EXPECT_EQ(watch_path_comparison_form(c.path), c.comparison) << c.path;
    struct Display {
        const char* path;
        const char* shown;
    } shown[] = {{"\\\\?\\C:\\ws\\a.txt", "C:\\ws\\a.txt"},
                 {"\\\\?\\UNC\\srv\\share\\a.txt", "\\\\srv\\share\\a.txt"},
                 {"\\\\?\\", ""},
                 {"/w/a.txt", "/w/a.txt"},
                 {"\\\\srv\\x", "\\\\srv\\x"}};
    // The `\\?\` prefix is dropped, and its UNC form turns back into a plain `\\server` path. A
    // path without the prefix stays unchanged, even when it starts with two backslashes.
    for (const auto& c : shown)
        EXPECT_EQ(watch_path_display_form(c.path), c.shown) << c.path;
}

TEST(WatcherBatch, IgnoredNamesBelowTheRootOnly) {
    struct Case {
        const char* root;
        const char* path;
        bool recorded;
    } cases[] = {
        {"/w", "/w/node_modules/x", false}, {"/w", "/w/a/Target/b.o", false}, {"/w", "/w/.GIT", false},
        {"/w", "/w/dist", false},           {"/w", "/w/dist.txt", true},      {"/w", "/w/a/distx/y", true},
        {"/dist/w", "/dist/w/a", true},     {"/w", "/other/target/a", false},
    };
    // Names match as whole components at any depth and in any letter case, so "Target" is ignored
    // but "dist.txt" and "distx" are not. A "dist" within the root's own path does not count. A
    // path outside the root is never recorded.
    for (const auto& c : cases) {
        WatchBatch batch;
        EXPECT_EQ(queue_workspace_change(c.root, c.path, batch), c.recorded) << c.path;
    }
    WatchBatch batch;
    EXPECT_TRUE(queue_workspace_change("/w", "/w/a/b", batch));
    // Repeated and trailing slashes do not make a new path, and a repeat below the limit returns
    // false.
    EXPECT_FALSE(queue_workspace_change("/w", "/w/a//b/", batch));  // the same path
    EXPECT_TRUE(queue_workspace_change("/w", "/w/a.txt", batch));
    // Compared component by component, "a" comes before "a.txt". A plain string sort would reverse
    // them, since '.' sorts before '/'.
    EXPECT_EQ(std::vector<std::string>(batch.paths.begin(), batch.paths.end()),
              (std::vector<std::string>{"/w/a/b", "/w/a.txt"}));  // component order
}

TEST(WatcherBatch, ArrivalAfterTheLimitOverflowsEvenForAPendingPath) {
    WatchBatch batch;
    // Fills the batch to its limit of 512 paths, which by itself is not yet an overflow.
    for (const auto& p : numbered("/w", 512))
        EXPECT_TRUE(queue_workspace_change("/w", p, batch));
    EXPECT_FALSE(batch.overflow);
    // Below the limit a repeated path returns false. In a full batch any arrival counts, so this
    // returns true and drops the list in favour of the overflow flag.
    EXPECT_TRUE(queue_workspace_change("/w", "/w/f0", batch));  // already pending
    EXPECT_TRUE(batch.overflow);
    EXPECT_TRUE(batch.paths.empty());
    EXPECT_TRUE(queue_workspace_change("/w", "/w/more", batch));
    // The path queued after the overflow is not listed: the payload names the root alone. Taking
    // the batch also resets it, so the second take finds nothing.
    EXPECT_EQ(*take_workspace_changes("/w", batch), R"({"root":"/w","paths":["/w"],"overflow":true})");
    EXPECT_FALSE(take_workspace_changes("/w", batch));
}

TEST(WatcherLoop, BatchingRules) {
    using B = std::vector<Batch>;
    const std::string w = "/w";
    struct Case {
        const char* name;
        std::vector<Step> steps;
        B expected;
    };
    std::vector<Step> limit_steps, over_steps;
    // With no time between the steps, the batch cannot be flushed for its age, and only the count
    // matters.
    for (const auto& p : numbered(w, 512))
        limit_steps.push_back(change({p}, milliseconds(0)));
    over_steps = limit_steps;
    over_steps.push_back(change({"/w/one-more"}, milliseconds(0)));
    // A stream of ignored changes every 100 ms for two seconds: only the
    // silence after it (or the stop) emits the recorded change.
    std::vector<Step> ignored_stream{change({"/w/a"})};
    // The recorded change arrives at 10 ms and the last ignored one at 2,010 ms. Ignored arrivals
    // neither add to the batch nor flush it, however old it has become.
    for (int i = 0; i < 20; ++i)
        ignored_stream.push_back(change({"/w/target/x" + std::to_string(i)}, milliseconds(100)));
    ignored_stream.push_back(silence());
    // /w/a arrives at 0 ms and /w/b at 2,000 ms. The ignored changes in between do not flush, so
    // /w/b is the first recorded change to find the batch over age and goes out with it. /w/c then
    // starts a new batch, which the stop emits.
    std::vector<Step> aged{change({"/w/a"}, milliseconds(0))};
    for (int i = 0; i < 20; ++i)
        aged.push_back(change({"/w/target/y"}, milliseconds(100)));
    aged.push_back(change({"/w/b"}, milliseconds(0)));  // 2 s after the first
    aged.push_back(change({"/w/c"}, milliseconds(0)));
    // An empty path, or a change with no paths, stands for the root, and a relative path is joined
    // to it. "/w2/a" begins with the same letters as "/w" but is a different folder, so it is
    // dropped. In the last row /w/a comes at 10 ms and /w/f at 1,010 ms, exactly a second later,
    // and nothing before /w/f may split the batch.
    const Case cases[] = {
        {"silence emits",
         {change({"/w/a"}), change({"/w/b"}), silence(), change({"/w/c"})},
         B{{{"/w/a", "/w/b"}, false}, {{"/w/c"}, false}}},
        {"stop flushes", {change({"/w/a"})}, B{{{"/w/a"}, false}}},
        {"nothing pending, nothing emitted", {silence(), silence()}, B{}},
        {"no paths is the root", {change({})}, B{{{"/w"}, false}}},
        {"relative and empty paths", {change({"x/y", ""})}, B{{{"/w", "/w/x/y"}, false}}},
        {"outside the root dropped", {change({"/w2/a", "/other", "/w/in"})}, B{{{"/w/in"}, false}}},
        {"access ignored", {change({"/w/a"}, milliseconds(10), Change::access)}, B{}},
        {"failures ignored", {{milliseconds(10), WatcherMessage{Kind::failure}}}, B{}},
        {"kernel overflow",
         {change({"/w/a"}), {milliseconds(10), WatcherMessage{Kind::overflow}}},
         B{{{"/w"}, true}}},
        {"512 listed one by one", limit_steps, B{{numbered(w, 512), false}}},
        {"513th overflows", over_steps, B{{{"/w"}, true}}},
        {"ignored stream delays", ignored_stream, B{{{"/w/a"}, false}}},
        {"a change a second after the first flushes with it", aged,
         B{{{"/w/a", "/w/b"}, false}, {{"/w/c"}, false}}},
        {"age counts from the first recorded change",
         {change({"/w/a"}), change({"/w/b"}, milliseconds(200)), change({"/w/c"}, milliseconds(200)),
          change({"/w/d"}, milliseconds(200)), change({"/w/e"}, milliseconds(200)),
          change({"/w/f"}, milliseconds(200))},
         B{{{"/w/a", "/w/b", "/w/c", "/w/d", "/w/e", "/w/f"}, false}}},
    };
    for (const auto& c : cases) {
        // Batches are emitted in component order, while the expected lists are written in reading
        // order, so they are sorted the same way before comparing.
        auto sorted = c.expected;
        for (auto& b : sorted)
            std::sort(b.paths.begin(), b.paths.end(), ComponentOrder{});
        EXPECT_EQ(run_script(w, c.steps), sorted) << c.name;
    }
}

// ---- real inotify --------------------------------------------------------------

std::vector<std::string> all_paths(const Events& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        for (const auto& p : e.payload["paths"])
            out.push_back(p);
    }
    return out;
}
// Compares whole strings, so a path reported in another spelling, such as with a doubled slash,
// does not count.
bool contains(const Events& events, const std::string& path) {
    const auto paths = all_paths(events);
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}
bool any_overflow(const Events& events) {
    for (const auto& e : events) {
        if (e.payload["overflow"] == true) return true;
    }
    return false;
}

class Watching : public ::testing::Test {
  protected:
    // Members are destroyed after this body runs, so the watcher is stopped and the threads are
    // joined while `app_` still exists. Clearing the hook keeps a replaced watch function from
    // leaking into the next test, even when a test ended early.
    ~Watching() override {
        (void)stop_workspace_watcher();
        set_watcher_add_watch(nullptr);
        EXPECT_TRUE(join_background_threads(std::chrono::seconds(30)));
        close_background_sinks();
    }
    std::string root() const { return dir_.str(); }
    std::string at(const std::string& rel) const { return (dir_ / rel).string(); }
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    // An existing file is truncated and rewritten.
    void write(const std::string& rel, const std::string& text = "x") { std::ofstream(dir_ / rel) << text; }
    // Looks at everything recorded since the test began, so it also succeeds for a path that was
    // reported before the call.
    bool wait_for(const std::string& path) {
        return app_.wait_until([&](const Events& e) { return contains(e, path); });
    }
    // Everything reported up to now: the stop emits the last batch.
    Events stop_and_collect() {
        // True means that a watcher was running, so calling this after an earlier stop fails the
        // test.
        EXPECT_TRUE(*stop_workspace_watcher());
        return app_.events();
    }

    testing::TempDir dir_{"brackwen-watch"};
    RecordingApp app_;
};

TEST_F(Watching, FileLifecycleAndRenames) {
    ASSERT_TRUE(*start_workspace_watcher(&app_, root()));
    write("a.txt");
    // Waiting here puts the creation in an earlier batch, before the file is changed again and
    // renamed.
    ASSERT_TRUE(wait_for(at("a.txt")));
    write("a.txt", "more");
    // b.txt is gone again by the time of the stop and must be reported all the same.
    fs::rename(dir_ / "a.txt", dir_ / "b.txt");
    fs::remove(dir_ / "b.txt");
    const auto events = stop_and_collect();
    for (const char* p : {"a.txt", "b.txt"})
        EXPECT_TRUE(contains(events, at(p))) << p;
    for (const auto& e : events) {
        EXPECT_EQ(e.name, kWorkspaceFilesChangedEvent);
        EXPECT_EQ(e.payload.size(), 3u);  // root, paths, overflow: no kind of change
        EXPECT_EQ(e.payload["root"], root());
    }
}

TEST_F(Watching, NewTreesAndMovedFolders) {
    fs::create_directory(dir_ / "d");
    // The folder moves below are plain renames, which cannot cross file systems, so both temporary
    // folders must lie on the same one.
    testing::TempDir outside;
    // The root is given with a trailing slash, yet the paths awaited below have a single one, so
    // the slash must not show up in reports.
    ASSERT_TRUE(*start_workspace_watcher(&app_, root() + "/"));
    // A whole tree at once: what was made before the watch is listed.
    ASSERT_EQ(std::system(("mkdir -p '" + at("a/b/c") + "' && touch '" + at("a/b/c/f.txt") + "'").c_str()),
              0);
    // The shell may create the file before the new folders are being watched, in which case no
    // event announces it and only a listing can find it.
    ASSERT_TRUE(wait_for(at("a/b/c/f.txt")));
    // A renamed folder reports under its new name.
    fs::rename(dir_ / "d", dir_ / "e");
    write("e/x.txt");
    ASSERT_TRUE(wait_for(at("e/x.txt")));
    // A folder moved out reports nothing more.
    fs::rename(dir_ / "a", outside / "a");
    // An inotify watch follows the folder and not its name, so the watches inside the moved folder
    // have to be dropped or this write would be reported.
    std::ofstream(outside / "a" / "gone.txt") << "x";
    // Written after gone.txt. Once the marker is reported, an event for the earlier write would
    // have been read as well.
    write("marker");
    ASSERT_TRUE(wait_for(at("marker")));
    const auto events = stop_and_collect();
    EXPECT_TRUE(contains(events, at("d")));
    EXPECT_TRUE(contains(events, at("e")));
    EXPECT_TRUE(contains(events, at("a")));  // its move out
    for (const auto& p : all_paths(events))
        EXPECT_EQ(p.find("gone.txt"), std::string::npos) << p;
}

TEST_F(Watching, IgnoredFoldersAreNeitherReportedNorWatched) {
    fs::create_directories(dir_ / "node_modules" / "pkg");
    fs::create_directories(dir_ / "src" / "Dist");
    // This second watch is driven directly, without the watcher thread, so that its list of
    // watched folders can be inspected.
    platform::RecursiveInotify watch(root(), is_ignored_watch_name);
    ASSERT_EQ(watch.open(), 0);
    std::string failed;
    ASSERT_EQ(watch.watch_tree(failed), 0);
    // Watched folders are given relative to the root, with "" for the root itself. "src/Dist" is
    // left out although its case differs from the ignored name.
    EXPECT_EQ(watch.watched(), (std::vector<std::string>{"", "src"}));

    ASSERT_TRUE(*start_workspace_watcher(&app_, root()));
    write("node_modules/x");
    write("src/Dist/y");
    // Comes last so that waiting for it also covers the two ignored writes. It also shows that
    // "dist" must match a whole name.
    write("dist.txt");
    ASSERT_TRUE(wait_for(at("dist.txt")));
    const auto events = stop_and_collect();
    EXPECT_FALSE(contains(events, at("node_modules/x")));
    EXPECT_FALSE(contains(events, at("src/Dist/y")));
}

TEST_F(Watching, ManyChangesOverflowTheBatch) {
    // 600 files made outside, then their folder moved in: the new folder is
    // listed at once, so all of them fall into one batch however slow the
    // machine is.
    testing::TempDir staging;
    fs::create_directory(staging / "many");
    // 600 is above the batch limit of 512.
    for (int i = 0; i < 600; ++i)
        std::ofstream(staging / "many" / ("f" + std::to_string(i))) << "x";
    ASSERT_TRUE(*start_workspace_watcher(&app_, root()));
    // The move itself is one event for the folder. The 600 paths come from listing it, and there
    // is no wait before the stop, which must still take the move in.
    fs::rename(staging / "many", dir_ / "many");
    const auto events = stop_and_collect();
    EXPECT_TRUE(any_overflow(events));
    for (const auto& e : events) {
        // Batches without the flag are allowed, but one that has it must name the root and nothing
        // else.
        if (e.payload["overflow"] == true) {
            EXPECT_EQ(e.payload["paths"], nlohmann::json::array({root()}));
        }
    }
}

TEST_F(Watching, KernelQueueOverflowIsReportedAndRescanned) {
    // A watch nobody reads while 20,000 entries appear: the kernel drops
    // events (its queue holds 16384 by default) and says so.
    platform::RecursiveInotify watch(root(), is_ignored_watch_name);
    ASSERT_EQ(watch.open(), 0);
    std::string failed;
    ASSERT_EQ(watch.watch_tree(failed), 0);
    // One creation event for each file is already more than 16,384, before counting the writes and
    // closes.
    for (int i = 0; i < 20000; ++i)
        write("f" + std::to_string(i));
    // Created when the queue is already full, so its own event is dropped and a fresh look at the
    // tree is the only way to find it.
    fs::create_directory(dir_ / "late");
    std::vector<platform::FsChange> changes;
    std::vector<std::string> warnings;
    // One call must do both: report the overflow and renew the watches.
    ASSERT_TRUE(watch.read_changes(changes, warnings));
    EXPECT_TRUE(std::any_of(changes.begin(), changes.end(),
                            [](const auto& c) { return c.kind == platform::FsChangeKind::overflow; }));
    // The rescan found the folder whose creation was lost.
    const auto watched = watch.watched();
    EXPECT_NE(std::find(watched.begin(), watched.end(), "late"), watched.end());
}

TEST_F(Watching, StartRules) {
    testing::TempDir other;
    // Needs a file system that tells letter case apart. Otherwise both names would be the same
    // folder.
    fs::create_directory(other / "Work");
    fs::create_directory(other / "work");
    // Stopping with no watcher running is not an error. It just answers false.
    EXPECT_FALSE(*stop_workspace_watcher());
    ASSERT_TRUE(*start_workspace_watcher(&app_, (other / "work").string()));
    // False means that this folder is already being watched. The trailing slash does not make it
    // another folder.
    EXPECT_FALSE(*start_workspace_watcher(&app_, (other / "work").string() + "/"));
    // Letter case names another folder here.
    EXPECT_TRUE(*start_workspace_watcher(&app_, (other / "Work").string()));

    write("file");
    struct Bad {
        std::string path;
        std::string message;
    } bad[] = {{at("missing"), "Unable to inspect workspace: No such file or directory (os error 2)"},
               {at("file"), "Workspace watcher path is not a directory"}};
    // Both starts fail while the watcher on "Work" is running. The stop after the loop returns
    // true, which shows that a refused start leaves the running watcher alone.
    for (const auto& b : bad) {
        auto r = start_workspace_watcher(&app_, b.path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.message(), b.message);
    }
    EXPECT_TRUE(*stop_workspace_watcher());
    EXPECT_FALSE(*stop_workspace_watcher());
}

TEST_F(Watching, ReplacingAWatcherEmitsItsLastBatchUnderItsRoot) {
    testing::TempDir second;
    ASSERT_TRUE(*start_workspace_watcher(&app_, root()));
    // Not waited for, so the change may still be unreported when the second start begins. The
    // replacement must flush it.
    write("pending.txt");
    ASSERT_TRUE(*start_workspace_watcher(&app_, second.str()));
    // The old watcher has ended by the reply: its batch is already here.
    const auto events = app_.events();
    ASSERT_FALSE(events.empty());
    // Nothing changes in the second folder, so the newest event must still carry the old root.
    EXPECT_EQ(events.back().payload["root"], root());
    EXPECT_TRUE(contains(events, at("pending.txt")));
}

// Takes the place of `inotify_add_watch` and fails the way the kernel does when the watch limit is
// reached: -1, with ENOSPC in `errno`.
int refuse_with_enospc(int, const char*, std::uint32_t) {
    errno = ENOSPC;
    return -1;
}

TEST_F(Watching, WatchLimitKeepsTheOldWatcher) {
    testing::TempDir second;
    ASSERT_TRUE(*start_workspace_watcher(&app_, root()));
    // Set only after the first start, so the old watcher has real watches and just the second
    // start is refused.
    set_watcher_add_watch(refuse_with_enospc);
    auto r = start_workspace_watcher(&app_, second.str());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message(), "Unable to watch workspace: OS file watch limit reached. about " + second.str());
    // The real function is put back before the next write, so the check that follows depends on
    // the old watcher alone.
    set_watcher_add_watch(nullptr);
    write("still.txt");
    EXPECT_TRUE(wait_for(at("still.txt")));
    // False because this root is still being watched. Had the failed start taken over, this would
    // begin a new watcher and return true.
    EXPECT_FALSE(*start_workspace_watcher(&app_, root()));  // still the active one
}

// The host's way: emits only enqueue, and the main loop delivers them in
// order; a reply goes through the same queue.
class MainLoopApp final : public AppHandle {
  public:
    // Payloads are dropped, since this test is about the order of deliveries and not their
    // contents.
    void emit(std::string_view event, std::string) override { push(std::string(event)); }
    void emit_to(std::string_view, std::string_view event, std::string) override { push(std::string(event)); }
    // Called from the watcher thread as well as the main loop, hence the lock. It never waits for
    // a delivery, so an emit cannot block on the main loop.
    void push(std::string item) {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(item));
    }
    // Delivers what is queued; main loop only.
    void drain() {
        // Holds the lock for the whole transfer, so an item pushed meanwhile stays in the queue
        // for the next drain and keeps its place in the order.
        std::lock_guard lock(mutex);
        for (auto& item : queue)
            delivered.push_back(std::move(item));
        queue.clear();
    }
    std::mutex mutex;
    std::vector<std::string> queue;
    // Filled by `drain` alone. The test reads it without the lock, after the main loop has ended.
    std::vector<std::string> delivered;
};

TEST_F(Watching, StopOnTheMainLoopDuringABurst) {
    MainLoopApp app;
    ASSERT_TRUE(*start_workspace_watcher(&app, root()));
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Atomic because the burst thread counts while the timer callback reads. The count goes up
    // after each file has been written.
    std::atomic<int> written{0};
    std::thread burst([&] {
        for (int i = 0; i < 10000; ++i, ++written)
            std::ofstream(dir_ / ("b" + std::to_string(i))) << "x";
    });
    struct Context {
        MainLoopApp* app;
        GMainLoop* loop;
        std::atomic<int>* written;
        bool stopped = false;
    } context{&app, loop, &written};
    // GLib takes a plain function pointer, so the lambda captures nothing and gets its state
    // through `context`, which stays alive until the loop has ended.
    g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Context*>(data);
            c->app->drain();
            // Stopping after at least 2,000 of the 10,000 files leaves time for batches to build
            // up while the burst is normally still going.
            if (c->written->load() < 2000) return G_SOURCE_CONTINUE;
            // Mid-burst: the stop waits for the watcher thread, which never
            // waits for this loop.
            c->stopped = *stop_workspace_watcher();
            // Queued only after the stop has returned. The last batch must already be ahead of it,
            // and a later emit by the watcher would land behind it and fail the check on the last
            // item.
            c->app->push("reply");
            c->app->drain();
            g_main_loop_quit(c->loop);
            return G_SOURCE_REMOVE;
        },
        &context);
    g_main_loop_run(loop);
    // The burst goes on after the watcher has stopped. It must finish before the fixture's folder
    // is removed, and destroying a thread that was not joined would end the program.
    burst.join();
    g_main_loop_unref(loop);
    EXPECT_TRUE(context.stopped);
    ASSERT_FALSE(app.delivered.empty());
    EXPECT_EQ(app.delivered.back(), "reply");
    EXPECT_GE(app.delivered.size(), 2u);  // at least one batch came first
}

}  // namespace
}  // namespace brackwen::workspace
