// brackwen-shell-smoke remote <workspace dir> <service port>: the remote-agent
// client in the real window. The page signs in to the scripted service on
// 127.0.0.1 with a password typed into the account form, a "pc.command" for
// the open workspace runs a turn against the loopback mock provider and the
// service hears it "completed". The service is read and fed through its
// control routes with curl; remote_window.sh looks for the password's bytes
// on disk once the program has ended.
#include <glib.h>

#include <string>

#include "app/host.h"
#include "commands/dispatcher.h"
#include "mock_provider/mock_provider.h"
#include "page_driver.h"
#include "smoke_modes.h"

namespace brackwen::smoke {

namespace {

using brackwen::app::DesktopHost;
using brackwen::testing::mock::MockProvider;
using brackwen::testing::mock::TurnScript;
using nlohmann::json;

using Step = std::function<void(std::function<void()>)>;

// Known to the remote_window.sh script, which searches the disk for it.
const char kPassword[] = "smoke-Remote-Pa55";

// The frames the service received, as parsed JSON objects.
json received_frames(const std::string& control) {
    const json texts = json::parse(spawn_output({"curl", "-s", control + "/__ws/received"}), nullptr, false);
    json frames = json::array();
    if (!texts.is_array()) return frames;
    for (const auto& text : texts) {
        if (!text.is_string()) continue;
        json frame = json::parse(text.get<std::string>(), nullptr, false);
        if (frame.is_object()) frames.push_back(std::move(frame));
    }
    return frames;
}

// The first received frame that `match` accepts, or null.
json find_frame(const std::string& control, const std::function<bool(const json&)>& match) {
    for (const auto& frame : received_frames(control))
        if (match(frame)) return frame;
    return nullptr;
}

// Checks `found` every 100 ms until it gives a value, at most `tries` times.
void wait_for(std::function<json()> found, int tries, std::function<void(json)> done) {
    json value = found();
    if (!value.is_null() || tries <= 0) return done(value);
    run_later(100, [=] { wait_for(found, tries - 1, done); });
}

// Sets the value of a React-controlled input the way typing does.
std::string fill_script(const std::string& selector, const std::string& value) {
    return "(() => { const e = document.querySelector(" + json(selector).dump() +
           "); if (!e) return null; const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "
           "'value').set; set.call(e, " +
           json(value).dump() + "); e.dispatchEvent(new Event('input', {bubbles: true})); return e.value === " +
           json(value).dump() + " ? true : null; })()";
}

std::string click_script(const std::string& selector) {
    return "(() => { const e = document.querySelector(" + json(selector).dump() +
           "); if (!e) return null; e.click(); return true; })()";
}

}  // namespace

int run_remote(const PageKit& kit, const std::string& workspace, const std::string& port) {
    static MockProvider mock;
    TurnScript answer;
    answer.text = {"Remote ", "window ", "answer"};
    mock.play({answer});
    kit.check(write_mock_user_files(mock.base_url()), "providers.json points at the mock provider");
    kit.check(g_mkdir_with_parents(workspace.c_str(), 0700) == 0, "a workspace at " + workspace);

    brackwen::app::HostOptions options;
    options.extra_commands = [workspace](commands::CommandTable& table) {
        commands::bind<>(table, {"startup_workspace_path"}, {},
                         [workspace] { return std::optional<std::string>(workspace); });
    };
    options.on_ready = [&kit, port](DesktopHost& host) {
        static Steps steps;
        static std::string workspace_id;
        const std::string control = "http://127.0.0.1:" + port;
        const std::string service = "ws://127.0.0.1:" + port + "/ws";
        WebKitWebView* view = host.view_of("main");
        GtkWindow* main = host.window_of("main");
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
        // Waits for a received frame that `match` accepts; a time-out ends the run.
        const auto wait_frame = [&kit, control](const std::string& what, std::function<bool(const json&)> match,
                                                std::function<void(const json&)> seen = nullptr) -> Step {
            return [&kit, control, what, match, seen](std::function<void()> next) {
                wait_for([control, match] { return find_frame(control, match); }, 600,
                         [&kit, what, seen, next](const json& frame) {
                             kit.check(!frame.is_null(), what + (frame.is_null() ? "" : ": " + frame.dump()));
                             if (frame.is_null()) return steps.finish();
                             if (seen) seen(frame);
                             next();
                         });
            };
        };
        steps.finish = [&kit, main] { kit.close_window(main); };
        const json stored = {{"enabled", false}, {"useCustomServer", true}, {"serverUrl", service}, {"username", "alice"}};
        steps.list = {
            // English texts and the service's address are stored, then the page loads again.
            wait_page("the agent pane is up",
                      "document.querySelector('.agent-pane') ? (localStorage.setItem('brackwen.locale', 'en-US'),"
                      " localStorage.setItem('brackwen.remoteAgent', " +
                          json(stored.dump()).dump() + "), window.__leaving = true, location.reload(), true) : null",
                      600),
            wait_page("the pane is ready",
                      "(() => { const p = document.querySelector('.agent-pane'); return !window.__leaving && p && "
                      "p.getAttribute('data-session-state') === 'ready' ? true : null; })()",
                      600),
            wait_page("the user menu opens", click_script(".topbar-user-button"), 100),
            wait_page("the sign-in entry is there", click_script(".user-menu-sign-in"), 100),
            wait_page("the password is typed", fill_script("input[name=\"remote-password\"]", kPassword), 100),
            wait_page("the sign-in is submitted", click_script(".settings-remote-submit"), 100),
            wait_frame("the service heard auth with the password",
                       [](const json& f) { return f.value("type", "") == "auth" && f.value("password", "") == kPassword; }),
            wait_frame(
                "the open workspace is registered",
                [](const json& f) {
                    if (f.value("type", "") != "pc.register" || !f.contains("workspaces")) return false;
                    for (const auto& w : f["workspaces"])
                        if (w.value("current", false)) return true;
                    return false;
                },
                [](const json& f) {
                    for (const auto& w : f["workspaces"])
                        if (w.value("current", false)) workspace_id = w.value("id", "");
                }),
            [control](std::function<void()> next) {
                const json command = {{"type", "pc.command"}, {"requestId", "w1"}, {"workspaceId", workspace_id},
                                      {"text", "remote window turn"}};
                spawn_output({"curl", "-s", "-X", "POST", "--data-binary", command.dump(), control + "/__ws/push"});
                next();
            },
            wait_frame("the command is reported completed with the answer",
                       [](const json& f) {
                           return f.value("type", "") == "pc.command_status" && f.value("requestId", "") == "w1" &&
                                  f.value("status", "") == "completed";
                       },
                       [&kit](const json& f) {
                           kit.check(f.value("message", "") == "Remote window answer",
                                     "the completed status carries the answer");
                       }),
            wait_page("the answer is in the pane",
                      "(() => { const all = document.querySelectorAll('.agent-message.assistant');"
                      " const m = all[all.length - 1]; return m && m.getAttribute('data-status') === 'done'"
                      " ? m.querySelector('.agent-message-body').textContent : null; })()",
                      300),
        };
        steps.run();
    };
    brackwen::app::run_desktop_app(std::move(options));
    return kit.failures() == 0 ? 0 : 1;
}

}  // namespace brackwen::smoke
