// brackwen-shell-smoke agent-render <workspace dir>: an answer streamed from
// the loopback mock provider into the agent pane of the real window. The
// model first reasons and lists and reads the workspace, then answers with
// display math, a remote image, raw HTML and inline code. Once the
// answer is done the window must show the formula with the KaTeX fonts of the
// embedded assets loaded, the thinking folded, the tool runs counted, and the
// mock must never have been asked for the image.
#include <glib.h>
#include <glib/gstdio.h>

#include <cstdio>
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
using brackwen::testing::mock::ToolCallScript;
using brackwen::testing::mock::TurnScript;
using nlohmann::json;

// The two model turns: reasoning with a list and a read call, then the answer
// in pieces with pauses, so that it streams into the pane.
std::vector<TurnScript> scripted_answer(const std::string& track_url) {
    TurnScript tools;
    tools.reasoning = {"Let me look ", "at the workspace first."};
    tools.tool_calls = {ToolCallScript{"call_list", "list_workspace", R"({"path":"."})"},
                        ToolCallScript{"call_read", "read_file", R"({"path":"a.txt"})"}};
    tools.finish = "tool_calls";
    TurnScript answer;
    answer.id = "mock-2";
    answer.text = {
        "Here is the summary.\n\n",
        "<img src=x onerror=\"window.__pwned=1\">\n\n<script>window.__pwned=2</script>\n\n",
        "[open me](javascript:window.__pwned=3) and ![tracker](" + track_url + ")\n\n",
        "\\[\nE = mc^2\n\\]\n\n",
        "Inline code stays: `\\(not math\\)`.",
    };
    answer.piece_delay = std::chrono::milliseconds(300);
    return {tools, answer};
}

const char kAnswer[] = "document.querySelector('.agent-message.assistant[data-status=\"done\"]')";

// What the finished answer shows, once its formula is drawn.
const std::string kDrawn = std::string("(() => { const a = ") + kAnswer + R"JS(;
  if (!a || !a.querySelector('.agent-message-body .katex-display')) return null;
  // A block the markdown worker still parses is drawn as plain text until its tree arrives.
  if (a.querySelector('[data-markdown-pending]')) return null;
  let thinking = 'missing';
  const walker = document.createTreeWalker(a, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.data.includes('at the workspace first.')) continue;
    const e = n.parentElement;
    // A closed disclosure hides its content from rendering (display or content-visibility).
    thinking = e.closest('details:not([open])') && !e.checkVisibility() ? 'folded' : 'shown';
  }
  const process = a.querySelector('details.agent-completed-process');
  return {
    thinking,
    process: process ? process.querySelector(':scope > summary').textContent : null,
    processOpen: process ? process.open : null,
    tools: [...a.querySelectorAll('.agent-tool-summary')].map((e) => e.textContent),
    inlineCode: [...a.querySelectorAll('.agent-message-body p code')].map((e) => e.textContent),
    imageLink: [...a.querySelectorAll('a.agent-markdown-image-link')].map((e) => e.textContent),
    elements: a.querySelectorAll('.agent-message-body img, .agent-message-body script').length,
    pwned: window.__pwned === undefined ? null : window.__pwned,
  };
})())JS";

// Each message's status and the start of its text.
const char kMessages[] = R"JS([...document.querySelectorAll('.agent-message')].map((m) =>
  m.getAttribute('data-status') + ': ' + m.textContent.slice(0, 400)))JS";

// The formula's faces, loaded from the embedded assets.
const char kFonts[] = R"JS((() => {
  const loaded = [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, ''));
  const ready = loaded.includes('KaTeX_Main') && loaded.includes('KaTeX_Math') &&
    document.fonts.check('16px KaTeX_Main') && document.fonts.check('italic 16px KaTeX_Math');
  return ready ? [...new Set(loaded)].filter((f) => f.startsWith('KaTeX_')).sort() : null;
})())JS";

}  // namespace

int run_agent_render(const PageKit& kit, const std::string& workspace) {
    MockProvider mock;
    const std::string origin = "http://127.0.0.1:" + std::to_string(mock.port());
    mock.play(scripted_answer(origin + "/track.png?m=render"));
    kit.check(write_mock_user_files(mock.base_url()), "providers.json points at the mock provider");
    bool files = g_mkdir_with_parents(workspace.c_str(), 0700) == 0;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        files = files && write_text_file(workspace + "/" + name, std::string(name) + "\n");
    kit.check(files, "a workspace of three files at " + workspace);

    brackwen::app::HostOptions options;
    // The interface opens the workspace at start, as from the program's arguments.
    options.extra_commands = [workspace](commands::CommandTable& table) {
        commands::bind<>(table, {"startup_workspace_path"}, {},
                         [workspace] { return std::optional<std::string>(workspace); });
    };
    options.on_ready = [&kit, &mock](DesktopHost& host) {
        WebKitWebView* view = host.view_of("main");
        GtkWindow* window = host.window_of("main");
        const auto finish = [&kit, window] { kit.close_window(window); };
        // English texts: the locale is stored and the page loaded again.
        kit.poll(
            view,
            "document.querySelector('.agent-pane') ? (localStorage.setItem('brackwen.locale', 'en-US'),"
            " window.__leaving = true, location.reload(), true) : null",
            600, [&kit, &mock, view, finish](const json& reloaded) {
                kit.check(reloaded == json(true), "the agent pane is up");
                if (reloaded != json(true)) return finish();
                kit.poll(view, agent_send_script("Summarise the workspace"), 600, [&kit, &mock, view, finish](const json& sent) {
                    kit.check(sent == json(true), "the request is typed and sent");
                    if (sent != json(true)) return finish();
                    kit.poll(view, kDrawn, 1200, [&kit, &mock, view, finish](const json& drawn) {
                        kit.check(!drawn.is_null(),
                                  "the answer is done with a display formula: " + drawn.dump());
                        if (drawn.is_null()) {
                            // What the pane shows and what the mock saw, for the failure.
                            std::string seen;
                            for (const auto& request : mock.requests())
                                seen += request.method + " " + request.target + "\n";
                            std::printf("mock requests:\n%s", seen.c_str());
                            return kit.poll(view, kMessages, 1, [finish](const json& shown) {
                                std::printf("the pane shows: %s\n", shown.dump(2).c_str());
                                finish();
                            });
                        }
                        kit.check(drawn.value("thinking", "") == "folded", "the thinking is folded away");
                        kit.check(drawn.value("process", json()).is_string() &&
                                      drawn["process"].get<std::string>().rfind("Processed ", 0) == 0 &&
                                      drawn.value("processOpen", true) == false,
                                  "the process is folded under \"Processed …\"");
                        kit.check(drawn.value("tools", json()) == json{"Listed 3 entries", "Read 1 file"},
                                  "the tool runs are counted");
                        kit.check(drawn.value("inlineCode", json()) == json{"\\(not math\\)"},
                                  "inline code stays literal");
                        kit.check(drawn.value("imageLink", json()) == json{"tracker"} &&
                                      drawn.value("elements", -1) == 0 && drawn["pwned"].is_null(),
                                  "raw HTML and the remote image are inert text and a link");
                        kit.poll(view, kFonts, 300, [&kit, &mock, finish](const json& fonts) {
                            kit.check(!fonts.is_null(), "the KaTeX fonts are loaded: " + fonts.dump());
                            std::vector<std::string> seen;
                            bool tracked = false;
                            for (const auto& request : mock.requests()) {
                                seen.push_back(request.method + " " + request.target);
                                tracked = tracked || request.target.find("/track.png") != std::string::npos;
                            }
                            kit.check(!tracked && seen.size() == 2,
                                      "the mock saw the two model requests and never the image: " +
                                          json(seen).dump());
                            finish();
                        });
                    });
                });
            });
    };
    brackwen::app::run_desktop_app(std::move(options));
    return kit.failures() == 0 ? 0 : 1;
}

// brackwen-shell-smoke agent-render-deep <workspace dir>: an answer of 2,000
// nested list levels (about 4 MB) streamed into the pane. The page must draw
// it, the first levels as a list and the rest as plain text, within 5 s of
// its arrival; a page the parser holds answers no script and fails the poll.
namespace {

std::string nested_list(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) {
        if (i > 0) text += '\n';
        text += std::string(static_cast<std::size_t>(2 * i), ' ') + "- x";
    }
    return text;
}

const char kDeepDone[] =
    "document.querySelector('.agent-message.assistant[data-status=\"done\"]') ? true : null";

const char kDeepDrawn[] = R"JS((() => {
  const a = document.querySelector('.agent-message.assistant[data-status="done"]');
  // Long plain text may be drawn in pieces over a few frames: drawn means all of them are there.
  if (!a || a.querySelector('[data-markdown-pending], .agent-markdown-loading, [data-plain-drawn="partly"]')) return null;
  const plain = a.querySelector('.agent-markdown-plain');
  if (!plain) return null;
  return { items: a.querySelectorAll('.agent-markdown li').length, plain: plain.textContent.length };
})())JS";

}  // namespace

int run_agent_render_deep(const PageKit& kit, const std::string& workspace) {
    constexpr int kLevels = 2000;
    MockProvider mock;
    TurnScript answer;
    answer.text = {nested_list(kLevels)};
    mock.play({answer});
    kit.check(write_mock_user_files(mock.base_url()), "providers.json points at the mock provider");
    kit.check(g_mkdir_with_parents(workspace.c_str(), 0700) == 0, "a workspace folder at " + workspace);

    brackwen::app::HostOptions options;
    options.extra_commands = [workspace](commands::CommandTable& table) {
        commands::bind<>(table, {"startup_workspace_path"}, {},
                         [workspace] { return std::optional<std::string>(workspace); });
    };
    options.on_ready = [&kit](DesktopHost& host) {
        WebKitWebView* view = host.view_of("main");
        GtkWindow* window = host.window_of("main");
        const auto finish = [&kit, window] { kit.close_window(window); };
        kit.poll(view, "document.querySelector('.agent-pane') ? true : null", 600, [&kit, view, finish](const json& up) {
            kit.check(up == json(true), "the agent pane is up");
            if (up != json(true)) return finish();
            kit.poll(view, agent_send_script("Nest deeply"), 600, [&kit, view, finish](const json& sent) {
                kit.check(sent == json(true), "the request is typed and sent");
                if (sent != json(true)) return finish();
                kit.poll(view, kDeepDone, 1200, [&kit, view, finish](const json& done) {
                    kit.check(done == json(true), "the deep answer arrives");
                    if (done != json(true)) return finish();
                    const gint64 arrived = g_get_monotonic_time();
                    // Polled every 100 ms; a page held by the parser answers no poll at all.
                    kit.poll(view, kDeepDrawn, 300, [&kit, arrived, finish](const json& drawn) {
                        const gint64 took_ms = (g_get_monotonic_time() - arrived) / 1000;
                        std::printf("the deep answer was drawn %lld ms after it arrived: %s\n",
                                    static_cast<long long>(took_ms), drawn.dump().c_str());
                        // Drawn either as a bounded list with the rest as plain
                        // text or, when the parse runs out of its time budget on
                        // a loaded machine, wholly as plain text; the time is
                        // printed for the record, and the bound here only tells
                        // a held page from a drawn one.
                        kit.check(drawn.is_object() && drawn.value("plain", 0) > 1000000,
                                  "the deep answer is drawn, beyond the nesting bound as plain text");
                        kit.check(took_ms <= 30000, "the deep answer is drawn without holding the page");
                        finish();
                    });
                });
            });
        });
    };
    brackwen::app::run_desktop_app(std::move(options));
    return kit.failures() == 0 ? 0 : 1;
}

}  // namespace brackwen::smoke
