// The host's own rows of the command table (window operations, dialogs,
// framework operations) with the access list in front of them, on real GTK
// windows of a virtual display. Run through run-gui.sh.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/capability.h"
#include "app/page_settings.h"
#include "app/policy.h"
#include "app/view_recovery.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "app/operation_rows.h"
#include "app/operations.h"
#include "commands/bindings.h"

namespace brackwen::app {
namespace {

using commands::Reply;
using nlohmann::json;

// Two windows, "main" with a web view and "other" without decorations;
// emitted events and posted work are kept for the test to look at.
class TestWindows final : public WindowHost {
  public:
    // The windows are really shown, because size, monitor and maximize queries need a window the
    // display knows. "other" gets the opposite of the default decoration and resizing, so a query
    // that ignored its caller's label and read "main" would give a wrong answer.
    TestWindows() {
        for (const char* label : {"main", "other"}) {
            GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_title(GTK_WINDOW(window), (std::string("Test ") + label).c_str());
            gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
            auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
            gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
            gtk_widget_show_all(window);
            windows[label] = GTK_WINDOW(window);
            views[label] = view;
        }
        gtk_window_set_decorated(windows["other"], FALSE);
        gtk_window_set_resizable(windows["other"], FALSE);
        settle();
    }
    // GTK holds the toplevel windows until they are destroyed, and destroying one takes the web
    // view inside with it, so the views need no step of their own. The loop is turned once more to
    // let the display see them go before the next test opens its own.
    ~TestWindows() override {
        for (auto& [label, window] : windows)
            gtk_widget_destroy(GTK_WIDGET(window));
        settle();
    }

    // An unknown label gives null, which is how a call from the window "gone" comes to be answered
    // with an error.
    GtkWindow* window_of(const std::string& label) override {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second;
    }
    WebKitWebView* view_of(const std::string& label) override {
        auto it = views.find(label);
        return it == views.end() ? nullptr : it->second;
    }
    // The map is sorted by label, so the list is "main", "other" in that order in each run and can
    // be compared as text.
    std::vector<std::string> window_labels() const override {
        std::vector<std::string> labels;
        for (const auto& [label, window] : windows)
            labels.push_back(label);
        return labels;
    }
    void restart() override { ++restarts; }
    // A broadcast is recorded with a star where a targeted event has its label. Both kinds go into
    // one list, so a test can check their order against each other as well.
    void emit(std::string_view event, std::string payload) override {
        emitted.push_back("* " + std::string(event) + " " + payload);
    }
    void emit_to(std::string_view label, std::string_view event, std::string payload) override {
        emitted.push_back(std::string(label) + " " + std::string(event) + " " + payload);
    }
    // Work is only queued here. A test can therefore look at the state between an operation's
    // reply and its effect, and decides itself when run_posted() carries the effect out.
    void post(std::function<void()> work) override { posted.push_back(std::move(work)); }
    bool on_main_thread() const override { return true; }

    void run_posted() {
        // Each piece of work is moved out and removed from the queue before it runs, because it
        // may post more work. What it adds goes to the end and is still run by this same loop.
        while (!posted.empty()) {
            auto work = std::move(posted.front());
            posted.pop_front();
            work();
        }
    }
    // Lets the display and the window manager catch up.
    static void settle() {
        // The loop takes only events that are already pending and does not block. The bound of 200
        // keeps a window that goes on producing events from hanging the test. Answers that arrive
        // later are not waited for, which is why callers repeat this with short sleeps.
        for (int i = 0; i < 200 && gtk_events_pending(); ++i)
            gtk_main_iteration_do(FALSE);
    }

    std::map<std::string, GtkWindow*> windows;
    // Borrowed pointers: each view belongs to its window and is gone once that window is
    // destroyed.
    std::map<std::string, WebKitWebView*> views;
    std::vector<std::string> emitted;
    std::deque<std::function<void()>> posted;
    int restarts = 0;
};

class HostOperations : public ::testing::Test {
  protected:
    // gtk_init_check reports a missing display as false, where gtk_init would end the whole test
    // program.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    void SetUp() override {
        // The host has to exist before its address goes into the environment and the rows are
        // bound to it. One object plays both parts, window lookup and app.
        host.emplace();
        env.main = &*host;
        env.app = &*host;
        bind_host_operations(table, *host);
    }
    // The windows go here, while the rest of the fixture still exists. From this point the
    // pointers in `env` lead nowhere, so no call may follow.
    void TearDown() override { host.reset(); }

    // The one reply of a page's call from `window`, or nothing while it is
    // still held.
    std::optional<Reply> call(const std::string& name, json args = json::object(),
                              std::string window = "main") {
        // The slot and the counter are shared with the sink because a held call answers after this
        // function has returned. The counter shows a second answer, which the slot alone would
        // hide by overwriting the first.
        auto reply = std::make_shared<std::optional<Reply>>();
        auto count = std::make_shared<int>(0);
        commands::CommandCall c{name, std::move(args), std::move(window), nullptr,
                                commands::ReplySink([reply, count](Reply r) {
                                    ++*count;
                                    *reply = std::move(r);
                                })};
        route_call(table, c, env);
        pending_counts.push_back(count);
        // The returned value is a copy taken now, so a late reply can be seen only through `last`,
        // and only until the next call replaces it.
        last = reply;
        return *reply;
    }
    // Folds the three outcomes into one comparable string: "(held)" for no reply yet, else "ok "
    // or "error " before the data. Callers that parse the data cut off the first three characters
    // of an "ok " reply.
    static std::string text(const std::optional<Reply>& r) {
        if (!r) return "(held)";
        return (r->ok() ? "ok " : "error ") + r->data;
    }
    // Polls `name` until it replies `want`, turning the loop in between.
    std::string wait_for(const std::string& name, const std::string& want) {
        // The window manager applies changes in its own time, so the state is asked for again up
        // to 400 times with 5 ms between, about two seconds in all. The last answer is returned
        // even when it is not the wanted one, so a failed comparison shows what the window really
        // said. Each round is a fresh call and adds its own counter.
        std::string got;
        for (int i = 0; i < 400; ++i) {
            got = text(call(name));
            if (got == want) break;
            TestWindows::settle();
            g_usleep(5000);
        }
        return got;
    }

    std::optional<TestWindows> host;
    commands::CommandTable table;
    commands::DispatchEnv env;
    std::vector<std::shared_ptr<int>> pending_counts;
    std::shared_ptr<std::optional<Reply>> last;
};

TEST_F(HostOperations, TheAccessListRefusesBeforeAnyRowRuns) {
    // A row under a refused name never runs: the refusal comes first.
    bool ran = false;
    // Binding a row under this name rules out a refusal that merely comes from a missing row: if
    // the access check were skipped or came later, the row would run and set `ran`.
    commands::bind<>(table, {"window.hide", commands::Mode::sync, "", commands::RunOn::main}, {}, [&] {
        ran = true;
        return true;
    });
    // The cases fall into three groups told apart by their error text: refused by the access list,
    // allowed but without a row, and not found among the program's commands. Names are matched
    // exactly, so a capital letter or a trailing space is enough to be refused.
    struct Case {
        std::string name;
        std::string reply;
    } cases[] = {
        {"window.hide", "error Command window.hide not allowed by ACL"},
        {"window.set_title", "error Command window.set_title not allowed by ACL"},
        {"window.set_fullscreen", "error Command window.set_fullscreen not allowed by ACL"},
        {"window.set_always_on_top", "error Command window.set_always_on_top not allowed by ACL"},
        {"webview.print", "error Command webview.print not allowed by ACL"},
        {"shell.open", "error Command shell.open not allowed by ACL"},
        {"fs.read_file", "error Command fs.read_file not allowed by ACL"},
        {"Window.minimize", "error Command Window.minimize not allowed by ACL"},
        {"window.minimize ", "error Command window.minimize  not allowed by ACL"},
        // Allowed, but this platform has no row for them.
        {"menu.append", "error Operation menu.append is not supported on this platform"},
        {"tray.set_icon", "error Operation tray.set_icon is not supported on this platform"},
        {"updater.check", "error Operation updater.check is not supported on this platform"},
        {"notification.batch", "error Operation notification.batch is not supported on this platform"},
        {"path.join", "error Operation path.join is not supported on this platform"},
        {"resources.close", "error Operation resources.close is not supported on this platform"},
        // The program's own commands: unknown names stay "not found".
        {"foo_bar_baz", "error Command foo_bar_baz not found"},
        {"window_minimize", "error Command window_minimize not found"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(call(c.name)), c.reply) << c.name;
    EXPECT_FALSE(ran);
}

TEST_F(HostOperations, EveryRowIsOnTheAccessListAndTheSetIsComplete) {
    // The sets are compared for equality, so a new row fails this test until it is entered here,
    // just as a lost one does. Adding an operation means extending this list and the access list
    // together.
    const std::set<std::string> expected = {
        "app.bundle_type",
        "app.framework_version",
        "app.identifier",
        "app.register_listener",
        "app.remove_listener",
        "app.set_interface_language",
        "app.set_remote_agent_address",
        "app.supports_multiple_windows",
        "app.version",
        "dialog.message",
        "dialog.open",
        "dialog.save",
        "event.emit",
        "event.emit_to",
        "event.listen",
        "event.unlisten",
        "notification.check_permissions",
        "notification.is_permission_granted",
        "notification.notify",
        "notification.permission_state",
        "notification.request_permission",
        "notification.show",
        "process.exit",
        "process.restart",
        "webview.execute_editing_command",
        "webview.get_all_webviews",
        "webview.internal_toggle_devtools",
        "webview.webview_position",
        "webview.webview_size",
        "window.activity_name",
        "window.available_monitors",
        "window.close",
        "window.current_monitor",
        "window.cursor_position",
        "window.get_all_windows",
        "window.inner_position",
        "window.inner_size",
        "window.internal_toggle_maximize",
        "window.is_always_on_top",
        "window.is_closable",
        "window.is_decorated",
        "window.is_enabled",
        "window.is_focused",
        "window.is_fullscreen",
        "window.is_maximizable",
        "window.is_maximized",
        "window.is_minimizable",
        "window.is_minimized",
        "window.is_resizable",
        "window.is_visible",
        "window.maximize",
        "window.minimize",
        "window.monitor_from_point",
        "window.outer_position",
        "window.outer_size",
        "window.primary_monitor",
        "window.scale_factor",
        "window.scene_identifier",
        "window.set_min_size",
        "window.set_position",
        "window.set_size",
        "window.start_dragging",
        "window.theme",
        "window.title",
        "window.toggle_maximize",
    };
    const auto names = table.names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    for (const auto& name : names) {
        EXPECT_TRUE(is_framework_operation(name)) << name;
        EXPECT_TRUE(operation_allowed(name)) << name;
        const auto entry = table.find(name);
        // GTK may be used only from the thread that runs its loop, so a row bound to another
        // thread would be an error even if it gave the right reply.
        EXPECT_EQ(entry->mode, commands::Mode::sync) << name;
        EXPECT_EQ(entry->run_on, commands::RunOn::main) << name;
    }
    // The program's own table holds none of them, so the command layer
    // never needs the app.
    const auto program = commands::build_command_table();
    for (const auto& name : program.names())
        EXPECT_FALSE(is_framework_operation(name)) << name;
}

TEST_F(HostOperations, RepliesOfTheQueries) {
    // The expected version is put together from the WebKit library loaded at run time, so the test
    // holds with whichever one is installed.
    const std::string version = std::to_string(webkit_get_major_version()) + "." +
                                std::to_string(webkit_get_minor_version()) + "." +
                                std::to_string(webkit_get_micro_version());
    // An empty `reply` marks the one case whose answer depends on the display and is checked by
    // its shape instead. Empty braces for `args` make a JSON null, not an object, so the loop
    // below turns them into an object before the call.
    struct Case {
        std::string name;
        json args;
        std::string window;
        std::string reply;
    } cases[] = {
        {"app.version", {}, "main", R"(ok "0.6.2")"},
        {"app.identifier", {}, "main", R"(ok "com.brackwen.app")"},
        {"app.framework_version", {}, "main", "ok \"" + version + "\""},
        {"app.bundle_type", {}, "main", "ok null"},
        {"app.supports_multiple_windows", {}, "main", "ok true"},
        {"app.register_listener", {{"event", "x"}}, "main", "ok null"},
        {"event.unlisten", {}, "main", "ok null"},
        {"window.title", {}, "main", R"(ok "Test main")"},
        {"window.title", {}, "other", R"(ok "Test other")"},
        {"window.theme", {}, "main", "ok null"},
        {"window.activity_name", {}, "main", "ok null"},
        {"window.scene_identifier", {}, "main", "ok null"},
        {"window.scale_factor", {}, "main", "ok 1"},
        {"window.is_decorated", {}, "main", "ok true"},
        {"window.is_decorated", {}, "other", "ok false"},
        {"window.is_resizable", {}, "other", "ok false"},
        {"window.is_visible", {}, "main", "ok true"},
        {"window.is_maximizable", {}, "other", "ok true"},
        {"window.is_closable", {}, "main", "ok true"},
        {"window.is_fullscreen", {}, "main", "ok false"},
        {"window.is_always_on_top", {}, "main", "ok false"},
        {"window.get_all_windows", {}, "main", R"(ok ["main","other"])"},
        {"webview.get_all_webviews", {}, "other", R"(ok ["main","other"])"},
        {"webview.webview_position", {}, "main", R"(ok {"x":0,"y":0})"},
        {"window.monitor_from_point", {{"x", 5}, {"y", 5}}, "main", ""},
        // Numbers far outside int's range are clamped before conversion.
        {"window.set_position", {{"x", 1e308}, {"y", -1e308}}, "other", "ok null"},
        {"window.set_position", {{"x", 0}, {"y", 0}}, "other", "ok null"},
        // Failures in the operations' own words.
        {"window.set_size",
         {{"width", 10}},
         "main",
         "error invalid args for window.set_size: expected width and height"},
        {"window.set_size",
         {{"width", "10"}, {"height", 10}},
         "main",
         "error invalid args for window.set_size: expected width and height"},
        {"window.set_min_size",
         {},
         "main",
         "error invalid args for window.set_min_size: expected width and height"},
        {"window.set_position",
         {{"x", 1}},
         "main",
         "error invalid args for window.set_position: expected x and y"},
        {"webview.execute_editing_command",
         {{"command", "bold"}},
         "main",
         "error unknown editing command `bold`, expected one of `undo`, `redo`, `cut`, `copy`, `paste`, "
         "`select_all`"},
        {"webview.execute_editing_command", {{"command", "select_all"}}, "main", "ok null"},
        // A window that is not open answers instead of touching nothing.
        {"window.minimize", {}, "gone", "error window gone is not open"},
    };
    for (const auto& c : cases) {
        const std::string got = text(call(c.name, c.args.is_null() ? json::object() : c.args, c.window));
        if (c.reply.empty()) {
            // A monitor record: its keys in order, whatever the display.
            const auto monitor = json::parse(got.substr(3));
            std::vector<std::string> keys;
            for (const auto& [key, value] : monitor.items())
                keys.push_back(key);
            EXPECT_EQ(got.substr(0, 3), "ok ") << c.name;
            EXPECT_EQ(keys.size(), 5u) << got;
            // The virtual display is unscaled, so the factor can be pinned to 1 while the other
            // values are left open.
            EXPECT_EQ(monitor.at("scaleFactor"), 1) << got;
        } else {
            EXPECT_EQ(got, c.reply) << c.name << " " << c.args.dump() << " from " << c.window;
        }
    }
    // Checked after all the cases, so a sink that was used a second time by some later step is
    // caught too.
    for (const auto& count : pending_counts)
        EXPECT_EQ(*count, 1) << "every call answered exactly once";
}

TEST_F(HostOperations, WindowChangesReachTheWindow) {
    // The reply says only that the request was made, so the new size is polled for. JSON objects
    // list their keys sorted, which puts height before width in the expected text.
    EXPECT_EQ(text(call("window.set_size", {{"width", 700}, {"height", 500}})), "ok null");
    EXPECT_EQ(wait_for("window.inner_size", R"(ok {"height":500,"width":700})"),
              R"(ok {"height":500,"width":700})");
    EXPECT_EQ(text(call("window.maximize")), "ok null");
    // Each state is awaited before the next toggle. A toggle depends on the current state, so one
    // sent too early could still see the old state and go the wrong way.
    EXPECT_EQ(wait_for("window.is_maximized", "ok true"), "ok true");
    EXPECT_EQ(text(call("window.toggle_maximize")), "ok null");
    EXPECT_EQ(wait_for("window.is_maximized", "ok false"), "ok false");
    EXPECT_EQ(text(call("window.internal_toggle_maximize")), "ok null");
    EXPECT_EQ(wait_for("window.is_maximized", "ok true"), "ok true");
}

// Sizes far beyond the screen (which would ask the web process for a backing
// store it cannot have) are fitted to the monitor's work area, a minimum
// size included.
TEST_F(HostOperations, SizesAreFittedToTheWorkArea) {
    GtkWindow* main = host->windows["main"];
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(main));
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(main)));
    ASSERT_NE(monitor, nullptr);
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    // There is no exact size to poll for, only an upper limit, and the old size would meet it at
    // once. A fixed wait of 100 ms between two turns of the loop gives an oversized window time to
    // show itself.
    const auto inner = [&] {
        TestWindows::settle();
        g_usleep(100000);
        TestWindows::settle();
        return json::parse(text(call("window.inner_size")).substr(3));
    };
    // 2147483648 is one more than a 32-bit int can hold and 1e300 is far beyond it. Converting
    // such a double to int is undefined in C++, so the values have to be limited while they are
    // still doubles.
    for (const json& args : {json{{"width", 40000}, {"height", 40000}}, json{{"width", 2147483648.0}, {"height", 2147483648.0}},
                             json{{"width", 1e300}, {"height", 1e300}}}) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(text(call("window.set_size", args)), "ok null");
        const json size = inner();
        EXPECT_LE(size.at("width").get<int>(), work.width);
        EXPECT_LE(size.at("height").get<int>(), work.height);
    }
    // A minimum above the current size makes the window grow, so an unfitted minimum would get
    // round the limit on set_size. That is why the resulting inner size is measured here as well.
    EXPECT_EQ(text(call("window.set_min_size", {{"width", 40000}, {"height", 40000}})), "ok null");
    const json size = inner();
    EXPECT_LE(size.at("width").get<int>(), work.width);
    EXPECT_LE(size.at("height").get<int>(), work.height);
    // A small size stays at least the minimum the host set.
    set_window_minimum_size(main, 300, 200);
    // Getting exactly 300x200 shows two things: a request of 10x10 is raised to the minimum, and
    // the much larger minimum from the step before no longer holds.
    EXPECT_EQ(text(call("window.set_size", {{"width", 10}, {"height", 10}})), "ok null");
    EXPECT_EQ(wait_for("window.inner_size", R"(ok {"height":200,"width":300})"), R"(ok {"height":200,"width":300})");
}

// Width and height are fitted separately: 1048576x5 becomes 1600x560, the width cut to the area
// and the height raised to the minimum. Where the two limits conflict the minimum wins, so an area
// of 800x500 still gives 980x560. An area of zero sets no upper limit, and without a minimum the
// result is at least 1x1.
TEST(WindowSize, FitsBetweenTheMinimumAndTheArea) {
    struct Case {
        WindowSize requested, minimum, area, fitted;
    } cases[] = {
        {{40000, 40000}, {980, 560}, {1600, 1000}, {1600, 1000}},
        {{1 << 20, 5}, {980, 560}, {1600, 1000}, {1600, 560}},
        {{1200, 700}, {980, 560}, {1600, 1000}, {1200, 700}},
        {{1200, 700}, {980, 560}, {800, 500}, {980, 560}},
        {{0, -5}, {0, 0}, {1600, 1000}, {1, 1}},
        {{40000, 40000}, {0, 0}, {0, 0}, {40000, 40000}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fit_window_size(c.requested, c.minimum, c.area), c.fitted)
            << c.requested.width << "x" << c.requested.height;
}

TEST_F(HostOperations, EventsAndTheProcessOperationsAnswerFirstThenAct) {
    EXPECT_EQ(text(call("event.emit", {{"event", "e1"}, {"payload", {{"a", 1}}}})), "ok null");
    // An event without a payload is sent on with null, not refused.
    EXPECT_EQ(text(call("event.emit", {{"event", "e2"}})), "ok null");
    EXPECT_EQ(text(call("event.emit_to", {{"target", "other"}, {"event", "e3"}, {"payload", "x"}})),
              "ok null");
    EXPECT_EQ(host->emitted, (std::vector<std::string>{R"(* e1 {"a":1})", "* e2 null", R"(other e3 "x")"}));
    // The host's own event names are not the page's to emit.
    EXPECT_EQ(text(call("event.emit", {{"event", "brackwen-ai-stream"}, {"payload", {{"streamId", "s"}}}})),
              "error event.emit refused: `brackwen-ai-stream` is an event of the host");
    EXPECT_EQ(text(call("event.emit_to", {{"target", "main"}, {"event", "brackwen://window/focus"}})),
              "error event.emit_to refused: `brackwen://window/focus` is an event of the host");
    // The count is still three, so the refused names were not emitted in spite of the error.
    EXPECT_EQ(host->emitted.size(), 3u);

    // The close is a delete event one turn later, as from the window manager.
    int deletes = 0;
    // The handler keeps the address of a local variable and stays connected after the test body
    // ends. That holds because gtk_widget_destroy at teardown does not send a delete event. The
    // plus sign turns the lambda into the plain function pointer the cast needs.
    g_signal_connect(host->windows["other"], "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) -> gboolean {
                         ++*static_cast<int*>(n);
                         return TRUE;  // keep the window for the test
                     }),
                     &deletes);
    EXPECT_EQ(text(call("window.close", json::object(), "other")), "ok null");
    // Still zero after the reply: the page has its answer before the window it came from can go
    // away. The restart below follows the same order, and run_posted() then carries out both.
    EXPECT_EQ(deletes, 0);
    EXPECT_EQ(text(call("process.restart")), "ok null");
    EXPECT_EQ(host->restarts, 0);
    host->run_posted();
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(host->restarts, 1);
}

// The dialogs answer when the user closes them, through the held reply.
TEST_F(HostOperations, DialogsAnswerOnceWhenClosed) {
    // Looks through the open toplevel windows for a visible one of the wanted type, turning the
    // loop between tries, and gives null after about two seconds. The visibility test passes over
    // a dialog that exists but is not shown. g_list_free releases only the list, not the windows
    // in it.
    const auto find_dialog = [](GType type) -> GtkDialog* {
        for (int i = 0; i < 400; ++i) {
            GList* all = gtk_window_list_toplevels();
            GtkDialog* found = nullptr;
            for (GList* w = all; w; w = w->next) {
                if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, type) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
                    found = GTK_DIALOG(w->data);
            }
            g_list_free(all);
            if (found) return found;
            TestWindows::settle();
            g_usleep(5000);
        }
        return nullptr;
    };

    // `response` stands for what the user does. Closing the message box without a button counts as
    // "false", while cancelling a file dialog gives null, so the page can tell that no path was
    // chosen.
    struct Case {
        std::string name;
        json args;
        GType type;
        int response;
        std::string reply;
    } cases[] = {
        {"dialog.message",
         {{"message", "Saved"}, {"kind", "warning"}},
         GTK_TYPE_MESSAGE_DIALOG,
         GTK_RESPONSE_OK,
         "ok true"},
        {"dialog.message",
         {{"message", "Dismissed"}},
         GTK_TYPE_MESSAGE_DIALOG,
         GTK_RESPONSE_DELETE_EVENT,
         "ok false"},
        {"dialog.open", {{"title", "Pick"}}, GTK_TYPE_FILE_CHOOSER_DIALOG, GTK_RESPONSE_CANCEL, "ok null"},
        {"dialog.save",
         {{"defaultPath", "/tmp/x.txt"}},
         GTK_TYPE_FILE_CHOOSER_DIALOG,
         GTK_RESPONSE_CANCEL,
         "ok null"},
    };
    for (const auto& c : cases) {
        // The call has to return while the dialog is open. A row that waited for the user would
        // block here, because the answer is given further down on this same thread.
        EXPECT_EQ(text(call(c.name, c.args)), "(held)") << c.name;
        GtkDialog* dialog = find_dialog(c.type);
        ASSERT_NE(dialog, nullptr) << c.name;
        // Sends the dialog the same response signal a pressed button would, so the row's own
        // handler produces the reply.
        gtk_dialog_response(dialog, c.response);
        TestWindows::settle();
        EXPECT_EQ(text(*last), c.reply) << c.name << " " << c.args.dump();
        EXPECT_EQ(*pending_counts.back(), 1) << c.name;
    }
}

// The page tells the host the remote-agent service it uses: the host
// answers whether the page now shown may already connect to it (its policy
// was served before the choice) and refuses an address the policy cannot
// admit. The interface language it tells decides the words of the host's
// own stopped page.
TEST_F(HostOperations, ThePageTellsItsServiceAndLanguage) {
    testing::TempDir home("page-settings-rows");
    // This local hides the fixture's member of the same name inside this test; call() goes on
    // using the member.
    testing::EnvGuard env;
    env.set("BRACKWEN_HOME", home.str());
    EXPECT_EQ(text(call("app.set_remote_agent_address", {{"address", "wss://chosen.example.org/ws"}})),
              R"(ok {"admitted":false})");
    // Stands in for a reload: the policy served now includes the address just chosen, and
    // remembering it as the shown page's makes the same request come back as admitted. Without
    // this step the answer would stay false.
    remember_shown_page_policy(served_content_security_policy());
    EXPECT_EQ(text(call("app.set_remote_agent_address", {{"address", "wss://chosen.example.org/ws"}})),
              R"(ok {"admitted":true})");
    EXPECT_EQ(text(call("app.set_remote_agent_address", {{"address", "ws://elsewhere.example.org/ws"}})),
              std::string("error Unable to use the Remote Agent address: it must be a wss:// or https:// address") +
                  (loopback_services_admitted() ? " (ws:// or http:// only on this computer)" : ""));
    // The refused address has not replaced the one accepted before it.
    EXPECT_EQ(page_remote_agent_address(), "wss://chosen.example.org/ws");

    // Nothing has been told yet, and the page built from this empty language uses the English
    // words.
    EXPECT_EQ(page_interface_language(), "");
    const std::string english = stopped_page_html("brackwen://app/index.html", "web process crashed", "/l/debug.log",
                                                  page_interface_language());
    EXPECT_EQ(text(call("app.set_interface_language", {{"locale", "zh-CN"}})), "ok null");
    EXPECT_EQ(page_interface_language(), "zh-CN");
    // The reason contains angle brackets so that the checks below can tell whether it is escaped
    // before it goes into the HTML.
    const std::string chinese = stopped_page_html("brackwen://app/index.html", "web process <crashed>",
                                                  "/l/debug.log", page_interface_language());
    for (const char* words : {"This window stopped working", ">Reload</a>", "Details are in the debug log"})
        EXPECT_NE(english.find(words), std::string::npos) << words;
    for (const char* words : {"<html lang=\"zh-CN\">", "此窗口已停止工作", ">重新加载</a>", "详细信息见调试日志",
                              "web process &lt;crashed&gt;", "/l/debug.log", "href=\"brackwen://app/index.html\""})
        EXPECT_NE(chinese.find(words), std::string::npos) << words;
    EXPECT_EQ(chinese.find("This window stopped working"), std::string::npos);
    EXPECT_EQ(text(call("app.set_interface_language", {{"locale", "en-US"}})), "ok null");
    // Going back to English takes effect on the next page built, since the language is passed in
    // anew each time.
    EXPECT_NE(stopped_page_html("p", "w", "", page_interface_language()).find("This window stopped working"),
              std::string::npos);
}

}  // namespace
}  // namespace brackwen::app
