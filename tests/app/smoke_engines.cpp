// brackwen-shell-smoke engines <workspace> <artifacts dir>: editor engines in
// the real window, under the page's own content policy. A C++ file opened
// from the tree gets grammar marks (the grammar modules load without eval);
// text typed into a GBK file through xdotool and saved with Ctrl+S reaches
// the disk in GBK. The screenshot goes to <artifacts dir>/editor.png.
#include <glib.h>

#include <string>

#include "app/host.h"
#include "commands/dispatcher.h"
#include "page_driver.h"
#include "smoke_modes.h"

namespace brackwen::smoke {

namespace {

using brackwen::app::DesktopHost;
using nlohmann::json;

const char kActiveEditor[] = "document.querySelector('.editor-group.active .editor-pane:not([hidden]) .cm-content')";

// The classes of the grammar marks in the active editor, once there are some.
const std::string kGrammarMarks = std::string("(() => { const editor = ") + kActiveEditor +
                                  "; if (!editor) return null;"
                                  " const marks = [...editor.querySelectorAll('[class*=\"cm-ts-\"]')];"
                                  " return marks.some((m) => m.classList.contains('cm-ts-keyword'))"
                                  " ? marks.map((m) => m.className + ':' + m.textContent) : null; })()";

// Focuses the active editor with the cursor at its end; true once it has the focus.
const std::string kFocusEnd = std::string("(() => { const editor = ") + kActiveEditor +
                              "; if (!editor) return null; editor.focus();"
                              " const range = document.createRange(); range.selectNodeContents(editor); range.collapse(false);"
                              " const selection = getSelection(); selection.removeAllRanges(); selection.addRange(range);"
                              " return document.activeElement === editor ? true : null; })()";

// True once the typed text is in the editor and its tab is clean again (saved).
std::string saved_tab_script(const std::string& path, const std::string& typed) {
    return std::string("(() => { const editor = ") + kActiveEditor +
           "; const tab = document.querySelector('.editor-tab[data-tab-id=' + JSON.stringify(" + json(path).dump() +
           ") + ']'); return editor && tab && editor.textContent.includes(" + json(typed).dump() +
           ") && !tab.classList.contains('dirty') ? true : null; })()";
}

std::string file_bytes(const std::string& path) {
    gchar* data = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) return "";
    std::string bytes(data, size);
    g_free(data);
    return bytes;
}

}  // namespace

int run_engines(const PageKit& kit, const std::string& workspace, const std::string& artifacts) {
    const std::string source = workspace + "/main.cpp";
    const std::string gbk = workspace + "/notes.txt";
    // "中文\n" in GBK.
    const std::string gbk_text = "\xd6\xd0\xce\xc4\n";
    kit.check(g_mkdir_with_parents(workspace.c_str(), 0700) == 0 &&
                  write_text_file(source, "#include <cstdio>\nint main() {\n  return 0;\n}\n") &&
                  g_file_set_contents(gbk.c_str(), gbk_text.data(), static_cast<gssize>(gbk_text.size()), nullptr),
              "a workspace with a C++ file and a GBK file at " + workspace);

    brackwen::app::HostOptions options;
    options.extra_commands = [workspace](commands::CommandTable& table) {
        commands::bind<>(table, {"startup_workspace_path"}, {},
                         [workspace] { return std::optional<std::string>(workspace); });
    };
    options.on_ready = [&kit, source, gbk, gbk_text, artifacts](DesktopHost& host) {
        WebKitWebView* view = host.view_of("main");
        GtkWindow* window = host.window_of("main");
        const auto finish = [&kit, window] { kit.close_window(window); };
        kit.poll(view, open_file_script(source), 600, [=, &kit](const json& opened) {
            kit.check(opened == json(true), "the C++ file is open in a tab");
            if (opened != json(true)) return finish();
            kit.poll(view, kGrammarMarks, 300, [=, &kit](const json& marks) {
                kit.check(marks.is_array() && !marks.empty(), "grammar marks under the page policy: " + marks.dump());
                kit.poll(view, open_file_script(gbk), 300, [=, &kit](const json& second) {
                    kit.check(second == json(true), "the GBK file is open in a tab");
                    if (second != json(true)) return finish();
                    kit.poll(view, kFocusEnd, 100, [=, &kit](const json& focused) {
                        kit.check(focused == json(true), "the editor has the focus");
                        gtk_window_present(window);
                        gtk_widget_grab_focus(GTK_WIDGET(view));
                        spawn({"sh", "-c",
                               "w=$(timeout 60 xdotool search --sync --onlyvisible --name '^Brackwen$' | head -1); "
                               "[ -n \"$w\" ] && xdotool windowactivate --sync \"$w\"; "
                               "xdotool key --clearmodifiers ctrl+End && xdotool type --delay 50 'ab' && "
                               "xdotool key --clearmodifiers ctrl+s"});
                        kit.poll(view, saved_tab_script(gbk, "\u4e2d\u6587ab"), 600, [=, &kit](const json& saved) {
                            kit.check(saved == json(true), "Ctrl+S saved the typed text");
                            const std::string bytes = file_bytes(gbk);
                            kit.check(bytes == gbk_text + "ab", "the file holds the typed text in GBK (" +
                                                                   std::to_string(bytes.size()) + " bytes)");
                            const std::string shot = artifacts + "/editor.png";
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
