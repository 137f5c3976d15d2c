// brackwen-shell-smoke polish <workspace> <artifacts dir> <page url>: what a new user
// meets in the first minutes, in the real window.
//  - after an answer from the loopback mock provider, no element of the agent
//    pane shows an image's text alternative as its text, and no picture in
//    it is broken;
//  - a page framed in a web tab (the answer's link to <page url>) asks a
//    question with confirm(): it comes up as the program's own dialog,
//    titled with its name, and the page hears the answer;
//  - the question before deleting a session is the program's own dialog,
//    titled with its name, its buttons in the interface language (English,
//    then Chinese), and no script dialog comes up;
//  - 20 times: with the editor just split right, a search result opens its
//    file in the new right group and the pane draws the text without a tab
//    switch (the pixels of the text's box are not one colour);
//  - 20 times: Terminal > New Terminal shows the shell's prompt within 5 s.
// The figures of each try are printed; screenshots go to <artifacts dir>.
#include <cairo.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

constexpr int kTries = 20;
// A generous wait for one terminal's prompt, the bound the check states.
constexpr double kPromptWaitMs = 5000;

std::vector<std::string> g_script_dialogs;


// Stores the interface language and loads the page again until it shows the
// workbench in that language with the workspace in the tree.
std::string locale_script(const std::string& locale) {
    return "(() => { if (!document.querySelector('.file-tree-list .tree-root-row') || !window.__BRACKWEN__) return null;"
           " if (localStorage.getItem('brackwen.locale') !== " + json(locale).dump() + ") {"
           "   localStorage.setItem('brackwen.locale', " + json(locale).dump() + "); location.reload(); return null; }"
           " const pane = document.querySelector('.agent-pane');"
           " return pane && pane.getAttribute('data-session-state') === 'ready'"
           "   && pane.getAttribute('data-workspace-key') !== '__no_workspace__' ? true : null; })()";
}

// True once the answer is done. A send refused while the pane was still
// loading the workspace's sessions leaves the text in the composer: it is
// sent again.
const char kAnswerDone[] = R"JS((() => {
  if (document.querySelector('.agent-message.assistant[data-status="done"]')) return true;
  const input = document.querySelector('.agent-message-input');
  const send = document.querySelector('.agent-send-button');
  if (!document.querySelector('.agent-message.user') && input && input.value && send && !send.disabled) send.click();
  return null;
})())JS";

// The pane's pictures and texts: the text alternatives of its images (alt
// texts and labels of role=img), the elements whose own text equals one,
// and the pictures that failed to draw.
const char kAlternatives[] = R"JS((() => {
  const pane = document.querySelector('.agent-pane');
  if (!pane) return null;
  const alternatives = new Set();
  for (const img of pane.querySelectorAll('img[alt]')) if (img.alt.trim()) alternatives.add(img.alt.trim());
  for (const img of pane.querySelectorAll('[role=img][aria-label]')) alternatives.add(img.getAttribute('aria-label').trim());
  const offenders = [];
  for (const element of pane.querySelectorAll('*')) {
    if (element.closest('svg') || element.offsetParent === null) continue;
    const text = (element.innerText || '').trim();
    if (text && alternatives.has(text)) offenders.push(element.tagName + '.' + element.className + ': ' + text);
  }
  const broken = [...pane.querySelectorAll('img')].filter((img) => !img.complete || img.naturalWidth === 0).map((img) => img.alt || img.src.slice(0, 40));
  const avatars = pane.querySelectorAll('.agent-message .agent-avatar').length;
  return { alternatives: [...alternatives], offenders, broken, avatars };
})())JS";

// Opens the session menu and asks to delete the active session; the
// program's question is answered with Cancel and described.
const char kAskDelete[] = R"JS((() => {
  // Where the focus went meanwhile, said when OK does not end up with it.
  const describe = (element) => element ? element.tagName + '.' + String(element.className || '').split(' ').join('.') : 'none';
  if (!window.__focusLog) {
    window.__focusLog = [];
    document.addEventListener('focusin', (event) => {
      const from = (new Error().stack || '').split('\n').slice(1, 4).map((line) => line.trim()).join(' < ');
      window.__focusLog.push(describe(event.target) + ' from ' + from);
    }, true);
  }
  const dialog = document.querySelector('.confirm-dialog');
  // The dialog gives OK the focus once drawn: looked at for up to 2 s.
  if (dialog && !dialog.contains(document.activeElement) && (window.__focusWaits = (window.__focusWaits || 0) + 1) < 20) return null;
  if (dialog) {
    window.__focusWaits = 0;
    const inside = dialog.contains(document.activeElement);
    const asked = {
      title: dialog.querySelector('.modal-title')?.textContent ?? '',
      buttons: [...dialog.querySelectorAll('.modal-actions button')].map((b) => b.textContent),
      focused: inside ? document.activeElement.textContent : null,
    };
    if (!inside) asked.focusedInstead = describe(document.activeElement), asked.focusLog = window.__focusLog.slice(-8);
    dialog.querySelector('.confirm-dialog-cancel').click();
    window.__askedDelete = asked;
    return null;
  }
  if (window.__askedDelete) {
    const asked = window.__askedDelete;
    if (document.querySelector('.confirm-dialog')) return null;
    window.__askedDelete = undefined;
    window.__clickedDelete = false;
    return { ...asked, sessions: document.querySelectorAll('.agent-session-menu li').length };
  }
  if (window.__clickedDelete) return null;
  const remove = document.querySelector('.agent-session-menu li.active .agent-session-delete-button');
  if (remove) { window.__clickedDelete = true; remove.click(); return null; }
  const menu = document.querySelector('.agent-session-menu-button');
  if (menu && !menu.disabled) menu.click();
  return null;
})())JS";

const char kCloseSessionMenu[] =
    "(() => { if (!document.querySelector('.agent-session-menu')) return true;"
    " document.querySelector('.agent-session-menu-button').click(); return null; })()";

// Closes every tab, one a call; true once none is left.
const char kCloseAllTabs[] =
    "(() => { const close = document.querySelector('.editor-tab .editor-tab-close');"
    " if (!close) return document.querySelectorAll('[data-editor-group-id]').length === 1 ? true : null;"
    " close.click(); return null; })()";

// Splits the active tab to the right, as Ctrl+\ does; true once the new
// group is there and active.
const char kSplitRight[] = R"JS((() => {
  const groups = document.querySelectorAll('[data-editor-group-id]');
  if (groups.length === 2) return groups[1].classList.contains('active') ? true : null;
  if (!window.__splitAsked) {
    window.__splitAsked = true;
    window.dispatchEvent(new KeyboardEvent('keydown', { key: '\\', code: 'Backslash', ctrlKey: true, bubbles: true, cancelable: true }));
  }
  return null;
})())JS";

// Searches the workspace for `query` and clicks the result in `file`; true
// once the file's tab is the active one of the active group.
std::string open_result_script(const std::string& query, const std::string& file) {
    return R"JS((() => {
  const query = )JS" + json(query).dump() + ", file = " + json(file).dump() + R"JS(;
  if (document.querySelector('.editor-group.active .editor-tab.active[data-tab-id="' + CSS.escape(file) + '"]')) {
    window.__resultClicked = false;
    return true;
  }
  if (window.__resultClicked) return null;
  const field = document.querySelector('.file-tree-search input[type=search]');
  if (!field) return null;
  if (field.value !== query) {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, query);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    window.__searched = false;
    return null;
  }
  const result = [...document.querySelectorAll('.file-tree-results .file-tree-result')]
    .find((b) => b.querySelector('.file-tree-result-path')?.textContent.endsWith(file.split('/').pop()));
  if (result) { window.__resultClicked = true; result.click(); return null; }
  if (!window.__searched) { window.__searched = true; field.form.requestSubmit(); }
  return null;
})())JS";
}

// The box of the shown text in the active group's pane (the editor's text
// column, within the pane), in page pixels, once it has a size.
const char kTextBox[] = R"JS((() => {
  const pane = document.querySelector('.editor-group.active .editor-pane:not([hidden])');
  const host = pane && pane.querySelector('.editor-host');
  if (!host) return null;
  const outer = host.getBoundingClientRect();
  const content = host.querySelector('.cm-content, .textarea-engine-input');
  const inner = content ? content.getBoundingClientRect() : outer;
  const left = Math.max(outer.left, inner.left), top = Math.max(outer.top, inner.top);
  const right = Math.min(outer.right, inner.right), bottom = Math.min(outer.bottom, inner.bottom);
  return { x: left, y: top, width: Math.max(0, right - left), height: Math.max(0, bottom - top),
           pane: { width: outer.width, height: outer.height }, content: !!content };
})())JS";

struct Region {
    int x = 0, y = 0, width = 0, height = 0;
};

// Counts the pixels of `region` in a snapshot of the view that differ from
// the region's most frequent colour (its background).
void count_drawn_pixels(WebKitWebView* view, Region region, const std::string& png,
                        std::function<void(long drawn, long total)> done) {
    struct Context {
        Region region;
        std::string png;
        std::function<void(long, long)> done;
    };
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Context> context(static_cast<Context*>(data));
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            long drawn = 0, total = 0;
            if (surface && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE) {
                cairo_surface_flush(surface);
                const int width = cairo_image_surface_get_width(surface);
                const int height = cairo_image_surface_get_height(surface);
                const int stride = cairo_image_surface_get_stride(surface);
                const unsigned char* bytes = cairo_image_surface_get_data(surface);
                const Region& r = context->region;
                const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
                const int x1 = std::min(width, r.x + r.width), y1 = std::min(height, r.y + r.height);
                std::map<std::uint32_t, long> colours;
                for (int y = y0; y < y1; ++y) {
                    for (int x = x0; x < x1; ++x) {
                        std::uint32_t pixel;
                        std::memcpy(&pixel, bytes + y * stride + x * 4, 4);
                        ++colours[pixel & 0xffffffu];
                        ++total;
                    }
                }
                long background = 0;
                for (const auto& [colour, count] : colours) background = std::max(background, count);
                drawn = total - background;
                if (!context->png.empty()) cairo_surface_write_to_png(surface, context->png.c_str());
            }
            if (surface) cairo_surface_destroy(surface);
            context->done(drawn, total);
        },
        new Context{region, png, std::move(done)});
}

// Opens a fresh bottom panel with Terminal > New Terminal; true once a
// terminal that was not there before shows.
const char kNewTerminal[] = R"JS((() => {
  const shown = document.querySelector('.terminal-session:not([hidden]) .xterm-rows');
  if (window.__terminalAsked && shown && shown !== window.__previousRows) return true;
  if (window.__terminalAsked) return null;
  const item = [...document.querySelectorAll('.menu-dropdown [role=menuitem]')]
    .find((b) => b.textContent.trim() === 'New Terminal');
  if (item) {
    window.__previousRows = shown;
    window.__terminalAsked = true;
    window.__terminalAskedAt = performance.now();
    item.click();
    return null;
  }
  const menu = [...document.querySelectorAll('.topbar-menu .menu-trigger')].find((b) => b.textContent.trim() === 'Terminal');
  if (menu) menu.click();
  return null;
})())JS";

// Whether the new terminal's last line ends in the shell's prompt, and the
// time since New Terminal was chosen.
const char kPrompt[] =
    "(() => { const rows = document.querySelector('.terminal-session:not([hidden]) .xterm-rows');"
    " const ms = performance.now() - window.__terminalAskedAt;"
    " if (!rows || rows === window.__previousRows) return { shown: false, ms };"
    " const lines = rows.innerText.trimEnd().split('\\n');"
    " const shown = /[#$]$/.test(lines[lines.length - 1] || '');"
    " if (shown) window.__terminalAsked = false; return { shown, ms }; })()";

const char kTerminalState[] =
    "({ status: document.querySelector('.status-message')?.textContent ?? '',"
    "   mode: document.querySelector('.workbench')?.dataset.panelMode,"
    "   menus: [...document.querySelectorAll('.topbar-menu .menu-trigger')].map((b) => b.textContent.trim()),"
    "   items: [...document.querySelectorAll('.menu-dropdown [role=menuitem]')].map((b) => b.textContent.trim()),"
    "   panel: !!document.querySelector('.bottom-panel'), terminals: !!document.querySelector('.terminal-panel'),"
    "   view: document.querySelector('.terminal-panel')?.dataset.view, tabs: document.querySelectorAll('.terminal-tab').length,"
    "   sessions: document.querySelectorAll('.terminal-session').length,"
    "   rows: document.querySelector('.terminal-session:not([hidden]) .xterm-rows')?.innerText ?? null })";

// Listens for the framed page's report of its question's answer.
const char kListenToFrame[] = R"JS(  if (!window.__frameListening) {
    window.__frameListening = true;
    window.addEventListener('message', (event) => {
      if (event.data && 'brackwenFrameAnswer' in event.data) window.__frameAnswer = event.data.brackwenFrameAnswer;
    });
  })JS";

// Clicks the answer's link: true once clicked. The framed page's question
// then holds the page's scripts until it is answered, so nothing waits for
// the page in between.
const char kOpenLink[] = R"JS((() => {
  const link = document.querySelector('.agent-message.assistant[data-status="done"] a[href^="http://127.0.0.1"]');
  if (!link) return null;
  link.click();
  return true;
})())JS";

// Hands over the first shown message dialog of this process (with its title
// and text), looking every 100 ms at most `tries` times; null when none came.
void wait_for_own_dialog(int tries, std::function<void(GtkWidget*, std::string, std::string)> done) {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* at = windows; at; at = at->next) {
        if (GTK_IS_MESSAGE_DIALOG(at->data) && gtk_widget_get_visible(GTK_WIDGET(at->data))) found = GTK_WIDGET(at->data);
    }
    g_list_free(windows);
    if (found) {
        gchar* text = nullptr;
        g_object_get(found, "text", &text, nullptr);
        const char* title = gtk_window_get_title(GTK_WINDOW(found));
        const std::string message = text ? text : "";
        g_free(text);
        return done(found, title ? title : "", message);
    }
    if (tries <= 0) return done(nullptr, "", "");
    run_later(100, [tries, done] { wait_for_own_dialog(tries - 1, done); });
}

// One step of the run: calls `next` to go on, or nothing after a failure
// that ends the run (it calls `stop`).
using Step = std::function<void(std::function<void()> next, std::function<void()> stop)>;

struct Run {
    std::vector<Step> steps;
    std::size_t at = 0;
    std::function<void()> finish;
};

void advance(const std::shared_ptr<Run>& run) {
    if (run->at >= run->steps.size()) return run->finish();
    Step& step = run->steps[run->at++];
    step([run] { advance(run); }, [run] { run->finish(); });
}

}  // namespace

int run_polish(const PageKit& kit, const std::string& workspace, const std::string& artifacts,
               const std::string& page_url) {
    MockProvider mock;
    TurnScript answer;
    answer.text = {"A short answer with a page that asks: [question](" + page_url + ")"};
    mock.play({answer});
    kit.check(write_mock_user_files(mock.base_url()), "providers.json points at the mock provider");

    // The files the searches find, one needle each, and a file to split.
    std::string body;
    for (int line = 1; line <= 60; ++line)
        body += "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog, 0123456789\n";
    bool written = write_text_file(workspace + "/base.txt", "base file\n" + body);
    for (int i = 0; i < kTries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/hit%02d.txt", i);
        written = written && write_text_file(workspace + name, "needle" + std::to_string(1000 + i) + " marks this file\n" + body);
    }
    kit.check(written, "a workspace of " + std::to_string(kTries + 1) + " text files at " + workspace);

    brackwen::app::HostOptions options;
    options.extra_commands = [workspace](commands::CommandTable& table) {
        commands::bind<>(table, {"startup_workspace_path"}, {},
                         [workspace] { return std::optional<std::string>(workspace); });
    };
    options.on_ready = [&kit, workspace, artifacts](DesktopHost& host) {
        WebKitWebView* view = host.view_of("main");
        GtkWindow* window = host.window_of("main");
        record_script_dialogs(&g_script_dialogs);
        auto run = std::make_shared<Run>();
        run->finish = [&kit, window] {
            // The framed page's question is the only script dialog: the
            // program's own questions never go through one.
            kit.check(g_script_dialogs == std::vector<std::string>{"Question from the framed page"},
                      "the only script dialog was the framed page's: " + json(g_script_dialogs).dump());
            kit.close_window(window);
        };
        // A step that polls `script` until it yields a value `ok` accepts.
        const auto wait = [&kit, view](std::string what, std::string script, int tries,
                                       std::function<bool(const json&)> ok = nullptr) -> Step {
            return [&kit, view, what, script, tries, ok](auto next, auto stop) {
                kit.poll(view, script, tries, [&kit, what, ok, next, stop](const json& value) {
                    const bool good = ok ? ok(value) : value == json(true);
                    kit.check(good, what + (value == json(true) ? "" : ": " + value.dump()));
                    if (good) next();
                    else stop();
                });
            };
        };
        const auto ask_delete = [&kit, view](std::string locale, json want) -> Step {
            return [&kit, view, locale, want](auto next, auto stop) {
                kit.poll(view, kAskDelete, 300, [&kit, view, locale, want, next, stop](const json& asked) {
                    const bool good = asked.is_object() && asked["title"] == want["title"] &&
                                      asked["buttons"] == want["buttons"] && asked["focused"] == want["focused"];
                    kit.check(good, "in " + locale + " the question before deleting a session is titled " +
                                        want["title"].dump() + " with the buttons " + want["buttons"].dump() +
                                        ", OK focused: " + asked.dump());
                    if (!good) return stop();
                    kit.poll(view, kCloseSessionMenu, 50, [next](const json&) { next(); });
                });
            };
        };

        auto& steps = run->steps;
        steps.push_back(wait("the workbench shows the workspace in English", locale_script("en-US"), 900));
        steps.push_back(wait("a request is typed and sent", agent_send_script("hello from the polish check", kListenToFrame), 600));
        steps.push_back(wait("the answer is done", kAnswerDone, 600));
        steps.push_back([&kit, view](auto next, auto stop) {
            kit.poll(view, kAlternatives, 50, [&kit, next, stop](const json& seen) {
                std::printf("agent pane pictures: %s\n", seen.dump().c_str());
                const bool read = seen.is_object();
                kit.check(read && seen["avatars"].get<int>() >= 2, "the messages show their avatars");
                kit.check(read && seen["offenders"].empty(),
                          "no element of the agent pane shows an image's text alternative as text");
                kit.check(read && seen["broken"].empty(), "no picture in the agent pane is broken");
                if (read) next();
                else stop();
            });
        });
        steps.push_back(ask_delete("en-US", {{"title", "Brackwen"}, {"buttons", {"Cancel", "OK"}}, {"focused", "OK"}}));

        // A framed page's own question: the program's dialog, answered OK.
        steps.push_back(wait("the answer's link is clicked", kOpenLink, 300));
        steps.push_back([&kit](auto next, auto stop) {
            wait_for_own_dialog(300, [&kit, next, stop](GtkWidget* box, std::string title, std::string text) {
                kit.check(box && title == "Brackwen" && text == "Question from the framed page",
                          "the framed page's question comes up as the program's dialog: title \"" + title +
                              "\", text \"" + text + "\"");
                if (!box) return stop();
                gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
                next();
            });
        });
        steps.push_back(wait("the framed page hears OK", "window.__frameAnswer === undefined ? null : window.__frameAnswer", 100));

        // A search result into a group split off a moment before.
        auto painted = std::make_shared<std::vector<long>>();
        for (int i = 0; i < kTries; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/hit%02d.txt", i);
            const std::string file = workspace + name;
            const std::string needle = "needle" + std::to_string(1000 + i);
            steps.push_back(wait("try " + std::to_string(i + 1) + ": the tabs are closed", kCloseAllTabs, 100));
            steps.push_back(wait("try " + std::to_string(i + 1) + ": base.txt is open", open_file_script(workspace + "/base.txt"), 300));
            steps.push_back([view](auto next, auto) {
                eval_json(view, "window.__splitAsked = false", [next](std::string) { next(); });
            });
            steps.push_back(wait("try " + std::to_string(i + 1) + ": the editor is split right", kSplitRight, 100));
            steps.push_back(wait("try " + std::to_string(i + 1) + ": the search result opens " + file + " in the right group",
                                 open_result_script(needle, file), 300));
            // The pane must draw the text by itself: looked at again for up to
            // 3 s, never with a tab switch in between.
            steps.push_back([&kit, view, i, artifacts, painted](auto next, auto stop) {
                auto look = std::make_shared<std::function<void(int)>>();
                const gint64 opened = g_get_monotonic_time();
                *look = [&kit, view, i, artifacts, painted, next, stop, look, opened](int left) {
                    kit.poll(view, kTextBox, 30, [&kit, view, i, artifacts, painted, next, stop, look, opened, left](const json& box) {
                        if (!box.is_object()) {
                            kit.check(false, "try " + std::to_string(i + 1) + ": the pane has a text box");
                            *look = nullptr;
                            return stop();
                        }
                        // Inside the box by a pixel: its borders are not the text.
                        const Region region{static_cast<int>(std::ceil(box["x"].get<double>())),
                                            static_cast<int>(std::ceil(box["y"].get<double>())),
                                            static_cast<int>(box["width"].get<double>()) - 1,
                                            static_cast<int>(box["height"].get<double>()) - 1};
                        const std::string png = left == 0 ? artifacts + "/polish-empty-pane.png" : "";
                        count_drawn_pixels(view, region, png, [&kit, i, painted, next, stop, look, opened, left, box](long drawn, long total) {
                            // Text of 60 lines leaves thousands of glyph pixels; an
                            // empty pane leaves its background alone.
                            const bool shown = box["content"] == json(true) && total > 0 && drawn >= 500;
                            if (!shown && left > 0) {
                                run_later(100, [look, left] { (*look)(left - 1); });
                                return;
                            }
                            const double ms = static_cast<double>(g_get_monotonic_time() - opened) / 1000.0;
                            std::printf("try %d: %ld of %ld pixels drawn in the text box %.0f ms after the tab showed\n",
                                        i + 1, drawn, total, ms);
                            kit.check(shown, "try " + std::to_string(i + 1) + ": the right group's pane draws the file's text without a tab switch (" +
                                                 std::to_string(drawn) + " pixels off the background, box " + box.dump() + ")");
                            *look = nullptr;
                            if (!shown) return stop();
                            painted->push_back(drawn);
                            next();
                        });
                    });
                };
                (*look)(30);
            });
        }
        steps.push_back([&kit, painted](auto next, auto) {
            kit.check(painted->size() == kTries, std::to_string(painted->size()) + " of " + std::to_string(kTries) +
                                                     " search results drew their file in the new right group");
            next();
        });

        // Terminals: each New Terminal opens a fresh bottom panel with a new shell.
        auto prompts = std::make_shared<std::vector<double>>();
        for (int i = 0; i < kTries; ++i) {
            steps.push_back([&kit, view, i, prompts](auto next, auto stop) {
                kit.poll(view, kNewTerminal, 100, [&kit, view, i, prompts, next, stop](const json& opened) {
                    if (opened != json(true)) {
                        return eval_json(view, kTerminalState, [&kit, i, stop](std::string state) {
                            kit.check(false, "try " + std::to_string(i + 1) + ": New Terminal opens a terminal: " + state);
                            stop();
                        });
                    }
                    auto wait_prompt = std::make_shared<std::function<void()>>();
                    *wait_prompt = [&kit, view, i, prompts, next, stop, wait_prompt] {
                        eval_json(view, kPrompt, [&kit, view, i, prompts, next, stop, wait_prompt](std::string text) {
                            const json seen = json::parse(text.empty() ? "{}" : text, nullptr, false);
                            const bool shown = seen.is_object() && seen.value("shown", false);
                            const double ms = seen.is_object() ? seen.value("ms", 0.0) : 0.0;
                            if (!shown && ms < kPromptWaitMs) {
                                run_later(50, [wait_prompt] { (*wait_prompt)(); });
                                return;
                            }
                            std::printf("terminal try %d: prompt %s %.0f ms after New Terminal\n", i + 1,
                                        shown ? "shown" : "still missing", ms);
                            *wait_prompt = nullptr;
                            const bool in_time = shown && ms <= kPromptWaitMs;
                            if (in_time) {
                                prompts->push_back(ms);
                                kit.check(true, "try " + std::to_string(i + 1) + ": New Terminal shows a prompt within 5 s");
                                return next();
                            }
                            eval_json(view, kTerminalState, [&kit, i, stop](std::string state) {
                                kit.check(false, "try " + std::to_string(i + 1) + ": New Terminal shows a prompt within 5 s: " + state);
                                stop();
                            });
                        });
                    };
                    (*wait_prompt)();
                });
            });
        }
        steps.push_back([&kit, prompts](auto next, auto) {
            double worst = 0, sum = 0;
            for (const double ms : *prompts) {
                worst = std::max(worst, ms);
                sum += ms;
            }
            std::printf("terminal prompts: %zu of %d, mean %.0f ms, slowest %.0f ms\n", prompts->size(), kTries,
                        prompts->empty() ? 0.0 : sum / static_cast<double>(prompts->size()), worst);
            kit.check(prompts->size() == kTries, std::to_string(prompts->size()) + " of " + std::to_string(kTries) +
                                                     " New Terminals showed a prompt within 5 s");
            next();
        });

        // The framed page's dialog had the keyboard; the window gets it back,
        // as a click into it would give it.
        steps.push_back([view, window](auto next, auto) {
            gtk_window_present(window);
            gtk_widget_grab_focus(GTK_WIDGET(view));
            next();
        });
        steps.push_back(wait("the workbench shows the workspace in Chinese", locale_script("zh-CN"), 900));
        steps.push_back(ask_delete("zh-CN", {{"title", "Brackwen"}, {"buttons", {"\u53d6\u6d88", "\u786e\u5b9a"}}, {"focused", "\u786e\u5b9a"}}));
        steps.push_back([view, artifacts](auto next, auto) {
            save_view_png(view, artifacts + "/polish.png", [next](bool) { next(); });
        });
        advance(run);
    };
    brackwen::app::run_desktop_app(std::move(options));
    return kit.failures() == 0 ? 0 : 1;
}

}  // namespace brackwen::smoke
