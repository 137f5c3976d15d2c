// brackwen-shell-smoke panel <workspace dir>: the agent pane's completion
// window end to end. Runs against the loopback mock provider end while a
// window of this program has the focus: the notification window appears at
// the bottom right of the work area without taking the focus, a second
// completion changes its text in place, and a click on it brings the main
// window back on that session.
#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/completion_toast.h"
#include "app/host.h"
#include "commands/dispatcher.h"
#include "mock_provider/mock_provider.h"
#include "page_driver.h"
#include "smoke_modes.h"

// Last: Xlib defines macros (such as Status) that clash with names above.
#include <gdk/gdkx.h>

namespace brackwen::smoke {

namespace {

using brackwen::app::DesktopHost;
using brackwen::app::kCompletionToastLabel;
using brackwen::testing::mock::MockProvider;
using brackwen::testing::mock::TurnScript;
using nlohmann::json;

using Step = std::function<void(std::function<void()>)>;

const char kFirst[] = "First panel request";
const char kSecond[] = "Second panel request";

// Where the toast must land: the 1600 by 1000 screen of run-gui.sh less the
// window manager's 40 px bottom band, then the rule's 394 and 126 reserve.
constexpr int kToastX = 1600 - 394;
constexpr int kToastY = 1000 - 40 - 126;

// Checks `ready` every 100 ms until it holds, at most `tries` times; `done`
// gets whether it did.
void wait_until(std::function<bool()> ready, int tries, std::function<void(bool)> done) {
    if (ready()) return done(true);
    if (tries <= 0) return done(false);
    g_timeout_add(
        100,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            delete static_cast<std::function<void()>*>(p);
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>([=] { wait_until(ready, tries - 1, done); }));
}

unsigned long active_window() {
    return std::strtoul(spawn_output({"xdotool", "getactivewindow"}).c_str(), nullptr, 10);
}

const char kLastAnswerDone[] =
    "(() => { const all = document.querySelectorAll('.agent-message.assistant');"
    " const m = all[all.length - 1]; return m && m.getAttribute('data-status') === 'done' ? all.length : null; })()";

const char kToastText[] =
    "(() => { const c = document.querySelector('.completion-toast-card'); return c ? c.textContent : null; })()";

// The notification's text and session, once its text is not `before`.
std::string toast_other_than(const std::string& before) {
    return "(() => { const c = document.querySelector('.completion-toast-card');"
           " return c && c.textContent !== " +
           json(before).dump() + " ? {text: c.textContent, session: c.getAttribute('data-session-id')} : null; })()";
}

// The main window's active session id, read from the session menu.
const char kActiveSessionId[] =
    "(() => { const b = document.querySelector('.agent-session-menu-button'); if (!b || b.disabled) return null;"
    " if (!document.querySelector('.agent-session-menu')) { b.click(); return null; }"
    " const a = document.querySelector('.agent-session-menu li.active'); const id = a && a.getAttribute('data-session-id');"
    " b.click(); return id; })()";

json read_json_file(const std::string& path) {
    gchar* text = nullptr;
    if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) return nullptr;
    json value = json::parse(text, nullptr, false);
    g_free(text);
    return value.is_discarded() ? json(nullptr) : value;
}

// The stored session titled `title` in the session file at `path`, or null.
json stored_session(const std::string& path, const std::string& title) {
    const json document = read_json_file(path);
    if (!document.is_object() || !document.contains("sessions")) return nullptr;
    for (const auto& session : document["sessions"])
        if (session.value("title", "") == title) return session;
    return nullptr;
}

// Polls the notification window's page. The window may close meanwhile, so
// its view is held until the poll ends.
void poll_toast(DesktopHost* host, const std::string& script, int tries, std::function<void(json)> done) {
    WebKitWebView* view = host->view_of(kCompletionToastLabel);
    g_object_ref(view);
    poll(view, script, tries, [view, done](const json& value) {
        g_object_unref(view);
        done(value);
    });
}

// Whether the notification window still has its page; reported when not.
bool toast_view(const PageKit& kit, DesktopHost* host) {
    const bool there = host->view_of(kCompletionToastLabel) != nullptr;
    if (!there) kit.check(false, "the completion window is still open");
    return there;
}

}  // namespace

int run_panel(const PageKit& kit, const std::string& workspace) {
    static MockProvider mock;
    TurnScript first;
    first.text = {"First ", "answer."};
    TurnScript second;
    second.id = "mock-2";
    second.text = {"Second ", "answer."};
    mock.play({first, second});
    kit.check(write_mock_user_files(mock.base_url()), "providers.json points at the mock provider");
    kit.check(g_mkdir_with_parents(workspace.c_str(), 0700) == 0, "a workspace at " + workspace);

    brackwen::app::HostOptions options;
    options.extra_commands = [workspace](commands::CommandTable& table) {
        commands::bind<>(table, {"startup_workspace_path"}, {},
                         [workspace] { return std::optional<std::string>(workspace); });
    };
    options.on_ready = [&kit](DesktopHost& host) {
        static Steps steps;
        static GtkWidget* other = nullptr;
        static GtkWindow* toast = nullptr;
        static std::string session_file;
        static std::string first_text;
        static std::string second_session;
        WebKitWebView* view = host.view_of("main");
        GtkWindow* main = host.window_of("main");
        DesktopHost* h = &host;
        const auto other_has_focus = [] { return other && active_window() == x_id(GTK_WINDOW(other)); };
        // Polls the main page until `script` gives a value; a time-out ends the run.
        const auto wait_page = [&kit, view](const std::string& what, const std::string& script, int tries) -> Step {
            return [&kit, view, what, script, tries](std::function<void()> next) {
                poll(view, script, tries, [&kit, what, next](const json& v) {
                    kit.check(!v.is_null(), what + (v.is_null() ? "" : ": " + v.dump()));
                    if (v.is_null()) return steps.finish();
                    next();
                });
            };
        };
        steps.finish = [&kit, main] {
            if (other) gtk_widget_destroy(other);
            other = nullptr;
            kit.close_window(main);
        };
        steps.list = {
            // English texts: the locale is stored and the page loaded again.
            wait_page("the agent pane is up",
                      "document.querySelector('.agent-pane') ? (localStorage.setItem('brackwen.locale', 'en-US'),"
                      " window.__leaving = true, location.reload(), true) : null",
                      600),
            wait_page("the pane is ready in English",
                      "(() => { const p = document.querySelector('.agent-pane'); const n = "
                      "document.querySelector('.agent-new-session'); return !window.__leaving && p && "
                      "p.getAttribute('data-session-state') === 'ready' && n && n.getAttribute('aria-label') === 'New session' "
                      "? true : null; })()",
                      600),
            // A window of the program's own takes the focus from the main window.
            [&kit, other_has_focus](std::function<void()> next) {
                other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
                gtk_window_set_title(GTK_WINDOW(other), "Smoke focus");
                gtk_window_set_default_size(GTK_WINDOW(other), 320, 200);
                gtk_widget_show_all(other);
                gtk_window_present_with_time(GTK_WINDOW(other), gdk_x11_get_server_time(gtk_widget_get_window(other)));
                wait_until(other_has_focus, 100, [&kit, next](bool ok) {
                    kit.check(ok, "another window of the program has the focus");
                    if (!ok) return steps.finish();
                    next();
                });
            },
            wait_page("the first request is sent", agent_send_script(kFirst), 600),
            wait_page("the first answer is done", kLastAnswerDone, 1200),
            // The notification window at the bottom right of the work area.
            [&kit, h, other_has_focus](std::function<void()> next) {
                static Geometry placed;
                const auto in_place = [h] {
                    GtkWindow* w = h->window_of(kCompletionToastLabel);
                    if (!w || !gtk_widget_get_mapped(GTK_WIDGET(w))) return false;
                    toast = w;
                    placed = x_geometry(w);
                    return placed.x == kToastX && placed.y == kToastY && placed.width == 376 && placed.height == 108;
                };
                // Soon: the window closes itself 5.18 s after its payload.
                wait_until(in_place, 30, [&kit, next, other_has_focus](bool ok) {
                    kit.check(toast != nullptr, "the completion window opened");
                    kit.check(ok, "it is 376x108 at " + std::to_string(kToastX) + "," + std::to_string(kToastY) +
                                      ": " + std::to_string(placed.width) + "x" + std::to_string(placed.height) +
                                      " at " + std::to_string(placed.x) + "," + std::to_string(placed.y));
                    kit.check(other_has_focus(), "the focus stayed on the other window");
                    if (!toast) return steps.finish();
                    next();
                });
            },
            [&kit, h](std::function<void()> next) {
                if (!toast_view(kit, h)) return steps.finish();
                poll_toast(h, kToastText, 300, [&kit, next](const json& text) {
                    kit.check(text.is_string() && text.get<std::string>().find("Task completed") != std::string::npos &&
                                  text.get<std::string>().find(std::string(kFirst) + " finished") != std::string::npos,
                              "the window shows the completion: " + text.dump());
                    if (!text.is_string()) return steps.finish();
                    first_text = text.get<std::string>();
                    next();
                });
            },
            // A second completion soon after, in a new session: the window closes itself 5.18 s
            // after its last payload, so the steps are few.
            wait_page("a new session is opened",
                      "(() => { const b = document.querySelector('.agent-new-session'); if (!b || b.disabled) return null;"
                      " b.click(); return true; })()",
                      100),
            wait_page("the second request is sent", agent_send_script(kSecond), 600),
            [&kit, h, other_has_focus](std::function<void()> next) {
                if (!toast_view(kit, h)) return steps.finish();
                poll_toast(h, toast_other_than(first_text),
                     300, [&kit, h, next, other_has_focus](const json& text) {
                         kit.check(text.is_object() &&
                                       text.value("text", "").find(" finished") != std::string::npos &&
                                       !text.value("session", "").empty(),
                                   "a second completion changes the window's text: " + text.dump());
                         if (text.is_object()) second_session = text.value("session", "");
                         const auto labels = h->window_labels();
                         kit.check(h->window_of(kCompletionToastLabel) == toast &&
                                       std::count(labels.begin(), labels.end(), kCompletionToastLabel) == 1,
                                   "in the same window");
                         kit.check(other_has_focus(), "the focus is still on the other window");
                         if (text.is_null()) return steps.finish();
                         next();
                     });
            },
            // A click on the notification brings the main window back on the second session.
            [](std::function<void()> next) {
                const Geometry g = x_geometry(toast);
                spawn({"xdotool", "mousemove", std::to_string(g.x + g.width / 2), std::to_string(g.y + g.height / 2),
                       "click", "1"});
                next();
            },
            [&kit, h, main](std::function<void()> next) {
                const auto focused = [h, main] {
                    return h->window_of(kCompletionToastLabel) == nullptr && active_window() == x_id(main);
                };
                wait_until(focused, 300, [&kit, h, main, next](bool) {
                    kit.check(h->window_of(kCompletionToastLabel) == nullptr, "the click closed the completion window");
                    kit.check(active_window() == x_id(main), "and gave the focus to the main window");
                    next();
                });
            },
            [&kit, view](std::function<void()> next) {
                poll(view, kActiveSessionId, 300, [&kit, next](const json& id) {
                    kit.check(id == json(second_session), "the main window shows the second session: " + id.dump());
                    next();
                });
            },
            [&kit, view](std::function<void()> next) {
                page_invoke(view, "close_completion_toast", json::object(), [&kit, next](const json& reply) {
                    kit.check(reply == json{{"ok", true}, {"v", false}},
                              "close_completion_toast then answers false: " + reply.dump());
                    next();
                });
            },
            // The first session's unread completion reached the session file.
            [&kit, view](std::function<void()> next) {
                poll(view, "document.querySelector('.agent-pane').getAttribute('data-workspace-key')", 10,
                     [&kit, view, next](const json& key) {
                         page_invoke(view, "ai_read_workspace_sessions", {{"workspaceKey", key}},
                                     [&kit, next](const json& reply) {
                                         session_file = reply.value("v", json::object()).value("path", "");
                                         const auto noticed = [] {
                                             return stored_session(session_file, kFirst)
                                                 .value("completedNoticeAt", json())
                                                 .is_number();
                                         };
                                         wait_until(noticed, 300, [&kit, next](bool ok) {
                                             kit.check(ok, "completedNoticeAt of the first session is in " +
                                                               session_file);
                                             next();
                                         });
                                     });
                     });
            },
        };
        steps.run();
    };
    brackwen::app::run_desktop_app(std::move(options));
    return kit.failures() == 0 ? 0 : 1;
}

}  // namespace brackwen::smoke
