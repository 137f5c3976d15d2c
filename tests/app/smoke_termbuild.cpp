// brackwen-shell-smoke terminal <workspace> <artifacts dir>: the bottom
// panel's terminal in the real window. The panel opens on the workspace, a
// shell starts, `echo 文字` typed through xdotool runs in it, and "文字" shows
// in the emulator's rows (the keys pass the web view's input method and the
// bridge; the shell's CJK output crosses the reader whole). The screenshot
// goes to <artifacts dir>/terminal.png.
#include <glib.h>

#include <cstdio>
#include <string>

#include "app/host.h"
#include "commands/dispatcher.h"
#include "page_driver.h"
#include "smoke_modes.h"

namespace brackwen::smoke {

namespace {

using brackwen::app::DesktopHost;
using nlohmann::json;

const char kShownRows[] = "document.querySelector('.terminal-session:not([hidden]) .xterm-rows')";

// Opens the bottom panel with Terminal > New Terminal once the workspace shows
// in the tree: null until the panel is there, then true.
const std::string kOpenPanel =
    "(() => { if (!document.querySelector('.file-tree-list .tree-root-row')) return null;"
    " if (document.querySelector('.terminal-session')) return true;"
    " const item = [...document.querySelectorAll('.menu-dropdown [role=menuitem]')]"
    "   .find((b) => ['New Terminal', '\u65b0\u5efa\u7ec8\u7aef'].includes(b.textContent.trim()));"
    " if (item) { item.click(); return null; }"
    " const menu = [...document.querySelectorAll('.topbar-menu .menu-trigger')]"
    "   .find((b) => ['Terminal', '\u7ec8\u7aef'].includes(b.textContent.trim()));"
    " if (menu) menu.click();"
    " return null; })()";

const std::string kPageState =
    "({ tree: !!document.querySelector('.file-tree-list .tree-root-row'),"
    " mode: document.querySelector('.workbench')?.dataset.panelMode,"
    " buttons: [...document.querySelectorAll('.topbar .icon-button')].map((b) => b.getAttribute('aria-label')) })";

// The shown rows' text once the last line ends in a prompt, else null.
const std::string kPrompt = std::string("(() => { const rows = ") + kShownRows +
                            "; if (!rows) return null; const lines = rows.innerText.trimEnd().split('\\n');"
                            " return /[#$]$/.test(lines[lines.length - 1] || '') ? rows.innerText : null; })()";

// Focuses the emulator's input; true once it has the focus.
const std::string kFocusTerminal =
    "(() => { const input = document.querySelector('.terminal-session:not([hidden]) .xterm-helper-textarea');"
    " if (!input) return null; input.focus(); return document.activeElement === input ? true : null; })()";

// The rows' lines once one of them is exactly the echoed text (not the typed command).
const std::string kEchoed = std::string("(() => { const rows = ") + kShownRows +
                            "; if (!rows) return null; const lines = rows.innerText.split('\\n').map((l) => l.trim());"
                            " return lines.includes('\u6587\u5b57') ? lines.filter((l) => l !== '') : null; })()";

}  // namespace

int run_termbuild(const PageKit& kit, const std::string& workspace, const std::string& artifacts) {
    kit.check(g_mkdir_with_parents(workspace.c_str(), 0700) == 0 && write_text_file(workspace + "/README.md", "# terminal\n"),
              "a workspace at " + workspace);

    brackwen::app::HostOptions options;
    options.extra_commands = [workspace](commands::CommandTable& table) {
        commands::bind<>(table, {"startup_workspace_path"}, {},
                         [workspace] { return std::optional<std::string>(workspace); });
    };
    options.on_ready = [&kit, artifacts](DesktopHost& host) {
        WebKitWebView* view = host.view_of("main");
        GtkWindow* window = host.window_of("main");
        const auto finish = [&kit, window] { kit.close_window(window); };
        kit.poll(view, kOpenPanel, 600, [=, &kit](const json& opened) {
            kit.check(opened == json(true), "the bottom panel shows a terminal");
            if (opened != json(true)) {
                // What the page shows instead: the tree, the panel mode and the title bar's buttons.
                return eval_json(view, kPageState, [=](const std::string& state) {
                    std::printf("page: %s\n", state.c_str());
                    finish();
                });
            }
            kit.poll(view, kPrompt, 600, [=, &kit](const json& prompt) {
                kit.check(prompt.is_string(), "the shell shows a prompt");
                if (!prompt.is_string()) return finish();
                kit.poll(view, kFocusTerminal, 100, [=, &kit](const json& focused) {
                    kit.check(focused == json(true), "the terminal has the focus");
                    gtk_window_present(window);
                    gtk_widget_grab_focus(GTK_WIDGET(view));
                    spawn({"sh", "-c",
                           "w=$(timeout 60 xdotool search --sync --onlyvisible --name '^Brackwen$' | head -1); "
                           "[ -n \"$w\" ] && xdotool windowactivate --sync \"$w\"; "
                           "xdotool type --delay 50 'echo \u6587\u5b57' && xdotool key --clearmodifiers Return"});
                    kit.poll(view, kEchoed, 600, [=, &kit](const json& lines) {
                        kit.check(lines.is_array(), "\"\u6587\u5b57\" shows in the emulator's rows: " + lines.dump());
                        // The screen catches up with the page a frame or two later.
                        run_later(1000, [=, &kit] {
                            const std::string shot = artifacts + "/terminal.png";
                            spawn_output({"import", "-window", "root", shot});
                            kit.check(g_file_test(shot.c_str(), G_FILE_TEST_EXISTS), "screenshot saved to " + shot);
                            finish();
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
