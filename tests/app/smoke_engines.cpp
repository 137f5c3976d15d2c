// brackwen-shell-smoke engines <workspace> <artifacts dir>: editor engines in
// the real window, under the page's own content policy. A C++ file opened
// from the tree gets grammar marks (the grammar modules load without eval);
// text typed into a GBK file through xdotool and saved with Ctrl+S reaches
// the disk in GBK; a file too large to load shows its first chunk in the
// large-file viewer, drawn in blocks whose size before they are drawn is the
// size they take (the scroll range does not move when the last one is
// drawn). The screenshots go to <artifacts dir>/editor.png and
// <artifacts dir>/large-file.png.
#include <glib.h>

#include <cmath>
#include <cstdio>
#include <functional>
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

// Scrolls the large-file viewer to its end once it shows blocks; its scroll
// height then, and the number of blocks.
const char kScrollViewerToEnd[] =
    "(() => { const pre = document.querySelector('.editor-group.active .large-file-viewer');"
    " const pieces = pre ? pre.querySelectorAll('.large-file-piece') : [];"
    " if (pieces.length < 2) return null;"
    " const before = pre.scrollHeight; pre.scrollTop = before; window.__scrolledAt = performance.now();"
    " return { before, pieces: pieces.length }; })()";

// A moment after the scroll: the scroll height, whether the last block's
// bottom is in view, and the chunk's last line (the last block's).
const char kViewerEnd[] =
    "(() => { if (performance.now() - window.__scrolledAt < 500) return null;"
    " const pre = document.querySelector('.editor-group.active .large-file-viewer');"
    " const box = pre.getBoundingClientRect(); const last = pre.lastElementChild.getBoundingClientRect();"
    " return { after: pre.scrollHeight, lastInView: last.bottom <= box.bottom + 1 && last.bottom > box.top,"
    "   lastText: pre.lastElementChild.textContent.trimEnd().split('\\n').pop() }; })()";

// Back at the top, the find bar opened with Ctrl+F in the viewer and a line
// near the chunk's end looked for and jumped to with Enter: true once the
// find bar is there and the query set.
const char kFindNearEnd[] =
    "(() => { const pre = document.querySelector('.editor-group.active .large-file-viewer');"
    " const input = document.querySelector('.editor-group.active .editor-find-bar input[type=text], .editor-group.active .editor-find-bar input:not([type])');"
    " if (!input) { pre.scrollTop = 0; pre.focus();"
    "   pre.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true })); return null; }"
    " if (input.value !== 'line 00026100 ') {"
    "   Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'line 00026100 ');"
    "   input.dispatchEvent(new Event('input', { bubbles: true })); return null; }"
    " if (!pre.querySelector('mark.large-file-match')) return null;"
    " input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })); return true; })()";

// Where the active match is against the viewer's visible box, once it is
// inside it or after 200 looks.
const char kActiveMatchInView[] =
    "(() => { const pre = document.querySelector('.editor-group.active .large-file-viewer');"
    " const mark = pre.querySelector('mark.large-file-match.active'); if (!mark) return null;"
    " const box = pre.getBoundingClientRect(); const at = mark.getBoundingClientRect();"
    " const inView = at.top >= box.top && at.bottom <= box.bottom && at.height > 0;"
    " window.__looks = (window.__looks || 0) + 1;"
    " return inView || window.__looks > 200 ? { inView, top: at.top - box.top, scroll: pre.scrollTop } : null; })()";

std::string file_bytes(const std::string& path) {
    gchar* data = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) return "";
    std::string bytes(data, size);
    g_free(data);
    return bytes;
}

// Opens the large file and scrolls its first chunk to the end.
void check_large_file(const PageKit& kit, WebKitWebView* view, const std::string& large, const std::string& artifacts,
                      std::function<void()> finish) {
    kit.poll(view, open_file_script(large), 600, [=, &kit](const json& opened) {
        kit.check(opened == json(true), "the large file is open in a tab");
        if (opened != json(true)) return finish();
        kit.poll(view, kScrollViewerToEnd, 600, [=, &kit](const json& scrolled) {
            kit.check(scrolled.is_object(), "the large-file viewer shows the chunk in blocks: " + scrolled.dump());
            if (!scrolled.is_object()) return finish();
            kit.poll(view, kViewerEnd, 300, [=, &kit](const json& end) {
                const double before = scrolled.value("before", 0.0);
                const double after = end.is_object() ? end.value("after", 0.0) : 0.0;
                // The blocks' drawn size may differ from the estimate by a pixel or so each.
                kit.check(before > 0 && std::abs(after - before) <= 0.01 * before,
                          "the scroll range is the drawn size before the blocks are drawn: " + scrolled.dump() + " " +
                              end.dump());
                // The first chunk is 1 MiB: it ends in line 26214 (of lines of 40 bytes, from 0).
                kit.check(end.is_object() && end.value("lastInView", false) &&
                              end.value("lastText", std::string()).rfind("line 00026214 of", 0) == 0,
                          "the chunk's last line is in view at the end: " + end.dump());
                kit.poll(view, kFindNearEnd, 300, [=, &kit](const json& found) {
                    kit.check(found == json(true), "the find bar looks for a line near the chunk's end");
                    if (found != json(true)) return finish();
                    // The block that holds it was skipped when the jump began.
                    kit.poll(view, kActiveMatchInView, 300, [=, &kit](const json& shown) {
                        kit.check(shown.is_object() && shown.value("inView", false),
                                  "the match jumped to is in view: " + shown.dump());
                        const std::string shot = artifacts + "/large-file.png";
                        spawn_output({"import", "-window", "root", shot});
                        kit.check(g_file_test(shot.c_str(), G_FILE_TEST_EXISTS), "screenshot saved to " + shot);
                        finish();
                    });
                });
            });
        });
    });
}

}  // namespace

int run_engines(const PageKit& kit, const std::string& workspace, const std::string& artifacts) {
    const std::string source = workspace + "/main.cpp";
    const std::string gbk = workspace + "/notes.txt";
    // "中文\n" in GBK.
    const std::string gbk_text = "\xd6\xd0\xce\xc4\n";
    // Over the 20 MiB the editor loads whole: numbered lines of 40 bytes.
    const std::string large = workspace + "/large.log";
    std::string large_text;
    for (int n = 0; large_text.size() <= 21u * 1024 * 1024; ++n) {
        char line[48];
        std::snprintf(line, sizeof line, "line %08d of the large log file....\n", n);
        large_text += line;
    }
    kit.check(g_mkdir_with_parents(workspace.c_str(), 0700) == 0 &&
                  write_text_file(source, "#include <cstdio>\nint main() {\n  return 0;\n}\n") &&
                  g_file_set_contents(gbk.c_str(), gbk_text.data(), static_cast<gssize>(gbk_text.size()), nullptr) &&
                  write_text_file(large, large_text),
              "a workspace with a C++ file, a GBK file and a large file at " + workspace);

    brackwen::app::HostOptions options;
    options.extra_commands = [workspace](commands::CommandTable& table) {
        commands::bind<>(table, {"startup_workspace_path"}, {},
                         [workspace] { return std::optional<std::string>(workspace); });
    };
    options.on_ready = [&kit, source, gbk, gbk_text, large, artifacts](DesktopHost& host) {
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
                            check_large_file(kit, view, large, artifacts, finish);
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
