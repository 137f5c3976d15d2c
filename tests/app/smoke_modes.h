#pragma once

// Modes of brackwen-shell-smoke that live in source files of their own. The
// program hands each the page helpers it keeps in shell_smoke.cpp.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace brackwen::smoke {

struct PageKit {
    // Records one check ("ok" or "FAIL" and what was checked).
    std::function<void(bool ok, const std::string& what)> check;
    // Polls `script` in the page every 100 ms until it yields something other
    // than null, at most `tries` times; `done` gets the value (null on time-out).
    std::function<void(WebKitWebView*, const std::string& script, int tries,
                       std::function<void(nlohmann::json)> done)>
        poll;
    // Asks the window to close, as its close button does.
    std::function<void(GtkWindow*)> close_window;
    // The failed checks so far.
    std::function<int()> failures;
};

// A scripted answer streamed from the loopback mock provider into the agent
// pane of the real window (smoke_agent_render.cpp).
int run_agent_render(const PageKit& kit, const std::string& workspace);
// Hostile answers drawn while the page keeps answering clicks: as they
// arrive, when their sessions open again and, with `restart`, after a
// restart on the same user directory (smoke_agent_render.cpp).
int run_agent_render_deep(const PageKit& kit, const std::string& workspace, bool restart);

// The completion window of a run that ends while another window has the
// focus (smoke_panel.cpp).
int run_panel(const PageKit& kit, const std::string& workspace);

// Editor groups in the real window: Ctrl+\ through xdotool and a web tab
// framing `page_url` (smoke_tabs.cpp).
int run_tabs(const PageKit& kit, const std::string& workspace, const std::string& artifacts,
             const std::string& page_url);

// A mind map in the real window and its PNG export (smoke_mindmap.cpp).
int run_mindmap(const PageKit& kit, const std::string& workspace, const std::string& artifacts);

// Editor engines in the real window: grammar marks under the page policy and
// text typed through xdotool saved into a GBK file (smoke_engines.cpp).
int run_engines(const PageKit& kit, const std::string& workspace, const std::string& artifacts);

// The remote-agent client in the real window: sign-in to the scripted service
// on 127.0.0.1:`port` and a remote command run as a turn (smoke_remote.cpp).
int run_remote(const PageKit& kit, const std::string& workspace, const std::string& port);

// The self-update in the real window: the automatic check, Update now and
// Restart now, and the restarted program's report (smoke_update.cpp).
int run_update(const PageKit& kit, const std::string& dir, std::vector<std::string> argv);
// PDF and image previews in the real window: a CJK page through the
// library's worker and character maps, and both copies to the clipboard as
// PNG (smoke_pdfimage.cpp).
int run_pdfimage(const PageKit& kit, const std::string& workspace, const std::string& artifacts);
// The Office previews in the real window: a DOCX, a PPTX and an XLSX drawn,
// and a hostile DOCX that reaches nothing (smoke_previews.cpp).
int run_previews(const PageKit& kit, const std::string& workspace, const std::string& artifacts);

// The saved window state across runs: place and save, or restore and report
// (smoke_window_state.cpp).
int run_window_state(const PageKit& kit, const std::string& out, const std::vector<std::string>& args);
// The language and theme kept by the user directory the window runs on
// (smoke_profile.cpp).
int run_profile(const PageKit& kit, const std::string& out, const std::vector<std::string>& args);

// The plugin manager in the real window: catalogue icons under the desktop
// page policy, a catalogue install and an uninstall confirmed through the
// view's script-dialog signal (smoke_plugins.cpp).
int run_plugins(const PageKit& kit, const std::string& artifacts);

// The bottom panel's terminal in the real window: `echo 文字` typed through
// xdotool and its output in the emulator's rows (smoke_termbuild.cpp).
int run_termbuild(const PageKit& kit, const std::string& workspace, const std::string& artifacts);

// The spreadsheet engine in the real window: the displayed texts of a
// workbook against LibreOffice's, a timed open of a large workbook through the
// preview or the engine alone with the web processes' memory, and optionally
// the other engine's package (smoke_xlsx_window.cpp).
int run_xlsx_window(const PageKit& kit, const std::string& workspace, const std::string& report,
                    const std::string& side, const std::string& package);
// The rich Markdown view in the real window: PDF export with CJK text,
// Paste of a picture from xclip and Cut of an image through the context menu
// (smoke_markdown.cpp).
int run_markdown(const PageKit& kit, const std::string& workspace, const std::string& artifacts,
                 const std::string& picture);

// What a new user meets first, in the real window: the agent pane's
// pictures, the program's own questions in both languages and a framed
// page's question at `page_url`, a search result drawn in a new right group
// and New Terminal's prompt, each of the last two 20 times (smoke_polish.cpp).
int run_polish(const PageKit& kit, const std::string& workspace, const std::string& artifacts,
               const std::string& page_url);

}  // namespace brackwen::smoke
