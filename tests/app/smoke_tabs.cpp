// brackwen-shell-smoke tabs <workspace> <artifacts dir> <page url>: editor
// groups in the real window. With a file open, Ctrl+\ pressed through xdotool
// splits the editor into two groups; a web tab then frames a page of a
// loopback server (a link in an answer of the loopback mock provider), and
// the page reports by postMessage whether it can see the host's bridge. The
// desktop host injects its bridge into the top frame only, so it must not.
// The screenshot goes to <artifacts dir>/tabs.png.
#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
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

const char kTwoGroups[] = "document.querySelectorAll('[data-editor-group-id]').length === 2 ? true : null";

// Listens for the framed page's report, then types and sends the request.
std::string send_script(const std::string& text) {
    return agent_send_script(text, R"JS(  if (!window.__probeListening) {
    window.__probeListening = true;
    window.addEventListener('message', (event) => {
      if (event.data && event.data.brackwenProbe) window.__probe = event.data.brackwenProbe;
    });
  })JS");
}

// Clicks the answer's link once it is done; true once the web tab's frame is there.
const char kOpenLink[] = R"JS((() => {
  const frame = document.querySelector('iframe.editor-web-frame');
  if (frame) return { sandbox: frame.getAttribute('sandbox'), referrer: frame.getAttribute('referrerpolicy') };
  const link = document.querySelector('.agent-message.assistant[data-status="done"] a[href^="http://127.0.0.1"]');
  if (link) link.click();
  return null;
})())JS";

const char kProbe[] = "window.__probe ? window.__probe : null";

}  // namespace

int run_tabs(const PageKit& kit, const std::string& workspace, const std::string& artifacts,
             const std::string& page_url) {
    MockProvider mock;
    const std::string marker = "open-the-probe-page";
    TurnScript answer;
    answer.text = {"The page: [probe](" + page_url + ")"};
    mock.play({answer});
    kit.check(write_mock_user_files(mock.base_url()), "providers.json points at the mock provider");
    const std::string file = workspace + "/notes.txt";
    kit.check(g_mkdir_with_parents(workspace.c_str(), 0700) == 0 &&
                  g_file_set_contents(file.c_str(), "notes\n", -1, nullptr),
              "a workspace with one file at " + workspace);

    brackwen::app::HostOptions options;
    options.extra_commands = [workspace](commands::CommandTable& table) {
        commands::bind<>(table, {"startup_workspace_path"}, {},
                         [workspace] { return std::optional<std::string>(workspace); });
    };
    options.on_ready = [&kit, file, artifacts, marker](DesktopHost& host) {
        WebKitWebView* view = host.view_of("main");
        GtkWindow* window = host.window_of("main");
        const auto finish = [&kit, window] { kit.close_window(window); };
        kit.poll(
            view, open_file_script(file), 600,
            [&kit, view, window, finish, artifacts, marker](const json& opened) {
                kit.check(opened == json(true), "the file is open in a tab");
                if (opened != json(true)) return finish();
                gtk_window_present(window);
                gtk_widget_grab_focus(GTK_WIDGET(view));
                const gboolean spawned = g_spawn_command_line_async(
                    "sh -c 'w=$(timeout 60 xdotool search --sync --onlyvisible --name \"^Brackwen$\" | head -1); "
                    "[ -n \"$w\" ] && xdotool windowactivate --sync \"$w\"; xdotool key --clearmodifiers ctrl+backslash'",
                    nullptr);
                kit.check(spawned, "xdotool presses Ctrl+\\");
                kit.poll(view, kTwoGroups, 300, [&kit, view, finish, artifacts, marker](const json& split) {
                    kit.check(split == json(true), "Ctrl+\\ gives two editor groups");
                    kit.poll(
                        view, send_script("Show me the page " + marker), 600,
                        [&kit, view, finish, artifacts](const json& sent) {
                            kit.check(sent == json(true), "the request is typed and sent");
                            if (sent != json(true)) return finish();
                            kit.poll(view, kOpenLink, 600, [&kit, view, finish, artifacts](const json& frame) {
                                kit.check(
                                    frame.value("sandbox", "") ==
                                            "allow-forms allow-modals allow-same-origin allow-scripts" &&
                                        frame.value("referrer", "") == "no-referrer-when-downgrade",
                                    "the web tab's frame is sandboxed: " + frame.dump());
                                kit.poll(view, kProbe, 300, [&kit, view, finish, artifacts](const json& probe) {
                                    kit.check(
                                        probe.is_object() && probe.value("handlers", true) == false &&
                                            probe.value("bridge", true) == false,
                                        "the framed page sees neither the message handler nor the bridge: " +
                                            probe.dump());
                                    const std::string shot = artifacts + "/tabs.png";
                                    save_view_png(view, shot, [&kit, shot, finish](bool saved) {
                                        kit.check(saved, "screenshot saved to " + shot);
                                        finish();
                                    });
                                });
                            });
                        });
                });
            });
    };
    brackwen::app::run_desktop_app(std::move(options));
    return kit.failures() == 0 ? 0 : 1;
}

}  // namespace brackwen::smoke
