// brackwen-shell-smoke agent-render <workspace dir>: an answer streamed from
// the loopback mock provider into the agent pane of the real window. The
// model first reasons and lists and reads the workspace, then answers with
// display math, a remote image, raw HTML and inline code. Once the
// answer is done the window must show the formula with the KaTeX fonts of the
// embedded assets loaded, the thinking folded, the tool runs counted, and the
// mock must never have been asked for the image.
#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cstdio>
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

// brackwen-shell-smoke agent-render-deep <workspace dir> [restart]: hostile
// answers in the real window: 2,000 nested list levels (about 4 MB), 5,000
// nested quotes and a 5 MiB line, each streamed into a session of its own
// beside a quiet one. While each arrives, when its session is opened again,
// and (with "restart", a second run on the same user directory) when the
// session file is read at start, a click on another session must be on
// screen within the click bound and the answer must show within the draw
// bound; the page must never go longer than the click bound without drawing a
// frame. Times are taken in the page: a frame loop keeps the longest gap
// between two frames, and each session switch counts from its click until
// the chosen session is on a drawn frame. The text past the Markdown bounds
// keeps its line breaks and indentation.
namespace {

std::string nested_list(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) {
        if (i > 0) text += '\n';
        text += std::string(static_cast<std::size_t>(2 * i), ' ') + "- x";
    }
    return text;
}

std::string nested_quotes(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "> ";
    return text + "deep quote end";
}

std::string long_line() {
    constexpr std::size_t kMiB = 1024 * 1024;
    const std::string end = " long line end";
    std::string text = "start ";
    // Just below 5 MiB: the provider client keeps an answer's text to 5 MiB.
    const std::size_t size = 5 * kMiB - 4096 - end.size();
    while (text.size() < size) text += "lorem *ipsum* dolor ";
    text.resize(size);
    return text + end;
}

struct HostileAnswer {
    const char* prompt;  // also the session's title
    std::string text;
    bool indented;  // its plain text's last lines are indented deeper than the pane is wide

    // The drawn answer's text ends with this.
    std::string ends() const { return text.substr(text.size() - 14); }
};

const char kQuiet[] = "Quiet chat";

// The sanitizer build runs the host several times slower: its main loop,
// which shows the page's frames, stops for up to 9 s while it takes and
// writes megabytes of answer and session file. There the page's own thread
// is bounded instead of its frames (a held page went 20-30 s without running
// a timer, a fixed one at most 0.9 s), and clicks and drawing get looser
// bounds that still catch a page held that long (clicks took 20-30 s, and the
// deep list was not drawn within two minutes).
#if defined(__SANITIZE_ADDRESS__)
constexpr double kClickMs = 15000, kShownMs = 60000, kGapMs = 2000;
constexpr const char* kGapsOf = "timerGaps";
#else
constexpr double kClickMs = 500, kShownMs = 5000, kGapMs = 500;
constexpr const char* kGapsOf = "gaps";
#endif

// The page's probe, installed once per page load.
const char kProbe[] = R"JS((() => {
  if (window.__leaving || !document.querySelector('.agent-pane')) return null;
  if (window.__probe) return true;
  const p = { stage: 'start', gaps: {}, last: 0, since: performance.now(), switches: [] };
  window.__probe = p;
  // The longest time between two drawn frames, per stage: input waits at most as long.
  const frame = () => {
    const now = performance.now();
    if (p.last > 0) p.gaps[p.stage] = Math.max(p.gaps[p.stage] ?? 0, Math.round(now - p.last));
    p.last = now;
    if (!p.ready && document.querySelector('.agent-pane[data-session-state="ready"]')) p.ready = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  p.timerGaps = {};
  let tickAt = performance.now();
  const tick = () => {
    const now = performance.now();
    p.timerGaps[p.stage] = Math.max(p.timerGaps[p.stage] ?? 0, Math.round(now - tickAt));
    tickAt = now;
    setTimeout(tick, 20);
  };
  setTimeout(tick, 20);
  p.stageAt = (stage) => { p.stage = stage; p.since = performance.now(); p.gaps = {}; p.timerGaps = {}; return true; };
  p.shows = (title) => [...document.querySelectorAll('.agent-message.user')].some((m) => m.textContent.includes(title));
  // Opens the session menu and clicks the session titled `title`; the time
  // runs from the click until its messages are on a drawn frame.
  p.select = (title, then) => {
    const record = { title, stage: p.stage, ms: null };
    p.switches.push(record);
    const start = performance.now();
    const pick = () => {
      const item = [...document.querySelectorAll('.agent-session-menu .agent-session-item')].find((b) => b.textContent === title);
      if (!item) {
        document.querySelector('.agent-session-menu-button').click();
        return setTimeout(pick, 0);
      }
      item.click();
      const shown = () => {
        if (!p.shows(title) || document.querySelector('.agent-session-menu')) return requestAnimationFrame(shown);
        requestAnimationFrame(() => {
          record.ms = Math.round(performance.now() - start);
          then?.();
        });
      };
      requestAnimationFrame(shown);
    };
    pick();
  };
  // Away to `other` and back to `title`; the answer's time runs from the click back.
  p.bounce = (title, other) => p.select(other, () => { p.since = performance.now(); p.select(title); });
  // `bounce` as soon as the session's answer starts to show.
  p.bounceOnArrival = (title, other) => {
    const arrived = () => p.shows(title) && document.querySelector('.agent-message.assistant .agent-markdown');
    if (arrived()) return p.bounce(title, other);
    const watch = new MutationObserver(() => {
      if (!arrived()) return;
      watch.disconnect();
      p.since = performance.now();
      p.bounce(title, other);
    });
    watch.observe(document.querySelector('.agent-pane'), { childList: true, subtree: true });
  };
  return true;
})())JS";

// The session's answer once drawn whole, with the page's times; null until then.
std::string drawn_script(const HostileAnswer& answer) {
    return "((title, ends) => {" R"JS(
  const p = window.__probe;
  if (!p || !p.shows(title) || p.switches.some((s) => s.ms === null)) return null;
  const a = document.querySelector('.agent-message.assistant[data-status="done"]');
  // Long plain text may be drawn in pieces over a few frames: drawn means all of them are there.
  if (!a || a.querySelector('[data-markdown-pending], .agent-markdown-loading, [data-plain-drawn="partly"]')) return null;
  const body = a.querySelector('.agent-message-body');
  const text = body.textContent;
  if (!text.trimEnd().endsWith(ends)) return null;
  const drawn = { ms: Math.round(performance.now() - p.since), chars: text.length, gaps: p.gaps, timerGaps: p.timerGaps, switches: p.switches };
  p.switches = [];
  p.gaps = {};
  p.timerGaps = {};
  // Where the dashes of the plain text's last two lines are, from its left edge.
  const plain = [...a.querySelectorAll('.agent-markdown-plain')].pop();
  const nodes = plain ? [...plain.querySelectorAll('.agent-plain-piece')].concat([plain]).map((e) => e.firstChild).filter((n) => n && n.nodeType === 3) : [];
  if (nodes.length > 0) try {
    const at = (node, index) => {
      const range = document.createRange();
      range.setStart(node, index);
      range.setEnd(node, index + 1);
      return Math.round(range.getBoundingClientRect().left - plain.getBoundingClientRect().left + plain.scrollLeft);
    };
    // Pieces out of view are not laid out: these two are, for the measure.
    for (const n of nodes.slice(-2)) n.parentElement.style.contentVisibility = 'visible';
    const last = nodes[nodes.length - 1];
    const lastLine = last.data.lastIndexOf('\n') + 1;
    // The line before may end the piece before.
    const [node, end] = lastLine > 0 ? [last, lastLine - 1] : [nodes[nodes.length - 2], (nodes[nodes.length - 2]?.data.length ?? 0) - 1];
    if (node && end > 0) {
      const before = node.data.lastIndexOf('\n', end - 1) + 1;
      drawn.indent = { last: at(last, last.data.indexOf('-', lastLine)), before: at(node, node.data.indexOf('-', before)) };
    }
  } catch (error) {
    drawn.indent = String(error);
  }
  return drawn;
}))JS" "(" + json(answer.prompt).dump() + ", " + json(answer.ends()).dump() + ")";
}

// The probe's records and the state of the open session's answer.
const char kDeepShown[] = R"JS((() => {
  const p = window.__probe;
  const a = document.querySelector('.agent-message.assistant:last-child');
  return { stage: p && p.stage, gaps: p && p.gaps, timerGaps: p && p.timerGaps, switches: p && p.switches,
    users: [...document.querySelectorAll('.agent-message.user')].map((m) => m.textContent.slice(0, 40)),
    status: a && a.getAttribute('data-status'), chars: a && a.textContent.length,
    end: a && JSON.stringify(a.querySelector('.agent-message-body').textContent.trimEnd().slice(-30)),
    waiting: a && [...a.querySelectorAll('[data-markdown-pending], .agent-markdown-loading, [data-plain-drawn="partly"]')].map((e) => e.className),
    menu: !!document.querySelector('.agent-session-menu') };
})())JS";

// One of the page's workers (the Markdown parser's, the session file
// writer's), started afresh from the script the page uses: its first message
// once it has loaded, else why it did not. A worker that fails at load leaves
// its work to the page's thread.
std::string worker_starts(const std::string& name) {
    return "((name) => {" R"JS(
  const checks = (window.__workerChecks ??= {});
  if (checks[name] === undefined) {
    checks[name] = null;
    // The worker's script is named in another, which the page's scripts name in turn.
    const pattern = new RegExp(name + '-[A-Za-z0-9_-]+[.]js');
    const seen = new Set();
    const look = async (names) => {
      for (const script of names) {
        if (seen.has(script)) continue;
        seen.add(script);
        const text = await fetch('/assets/' + script).then((r) => r.text()).catch(() => '');
        const worker = pattern.exec(text);
        if (worker) return worker[0];
        const found = await look([...text.matchAll(/[\w-]+-[\w-]{8}\.js/g)].map((m) => m[0]));
        if (found) return found;
      }
      return null;
    };
    const entry = document.querySelector('script[src*="/assets/"]').getAttribute('src').split('/').pop();
    look([entry]).then((script) => {
      if (!script) return (checks[name] = 'no page script names the worker');
      const worker = new Worker('/assets/' + script, { type: 'module' });
      const end = (what) => { checks[name] = what; worker.terminate(); };
      worker.onmessage = (e) => end(JSON.stringify(e.data));
      worker.onerror = (e) => end('failed: ' + (e.message || 'error'));
    }, (e) => (checks[name] = String(e)));
  }
  return checks[name];
}))JS" "(" + json(name).dump() + ")";
}

// The open session's id, read from the session menu.
const char kActiveSessionId[] = R"JS((() => {
  const b = document.querySelector('.agent-session-menu-button');
  if (!b || b.disabled) return null;
  if (!document.querySelector('.agent-session-menu')) { b.click(); return null; }
  const a = document.querySelector('.agent-session-menu li.active');
  const id = a && a.getAttribute('data-session-id');
  b.click();
  return id;
})())JS";

const char kSessionPath[] = R"JS((() => {
  if (window.__sessionPath === undefined) {
    window.__sessionPath = null;
    const workspaceKey = document.querySelector('.agent-pane').getAttribute('data-workspace-key');
    window.__BRACKWEN__.invoke('ai_read_workspace_sessions', { workspaceKey }).then((v) => { window.__sessionPath = v.path; });
  }
  return window.__sessionPath;
})())JS";

}  // namespace

int run_agent_render_deep(const PageKit& kit, const std::string& workspace, bool restart) {
    static const std::vector<HostileAnswer> answers = {
        {"Deep list answer", nested_list(2000), true},
        {"Deep quote answer", nested_quotes(5000), false},
        {"Long line answer", long_line(), false},
    };
    MockProvider mock;
    TurnScript quiet;
    quiet.text = {"A quiet answer."};
    std::vector<TurnScript> turns = {quiet};
    for (const auto& answer : answers) {
        TurnScript turn;
        turn.text = {answer.text};
        turns.push_back(turn);
    }
    mock.play(turns);
    kit.check(write_mock_user_files(mock.base_url()), "providers.json points at the mock provider");
    kit.check(g_mkdir_with_parents(workspace.c_str(), 0700) == 0, "a workspace folder at " + workspace);

    // The longest the host's own main loop (the window's) went without running a timer.
    static gint64 loop_at = g_get_monotonic_time();
    static gint64 loop_gap = 0;
    g_timeout_add(20, [](gpointer) -> gboolean {
        const gint64 now = g_get_monotonic_time();
        loop_gap = std::max(loop_gap, (now - loop_at) / 1000);
        loop_at = now;
        return G_SOURCE_CONTINUE;
    }, nullptr);
    static Steps steps;
    static std::string session_path;
    static std::string deep_id;
    brackwen::app::HostOptions options;
    options.extra_commands = [workspace](commands::CommandTable& table) {
        commands::bind<>(table, {"startup_workspace_path"}, {},
                         [workspace] { return std::optional<std::string>(workspace); });
    };
    options.on_ready = [&kit, restart](DesktopHost& host) {
        WebKitWebView* view = host.view_of("main");
        GtkWindow* window = host.window_of("main");
        using Step = std::function<void(std::function<void()>)>;
        const auto wait = [&kit, view](const std::string& what, const std::string& script, int tries) -> Step {
            return [&kit, view, what, script, tries](std::function<void()> next) {
                kit.poll(view, script, tries, [&kit, what, next](const json& v) {
                    kit.check(!v.is_null(), what + (v.is_null() ? "" : ": " + v.dump()));
                    if (v.is_null()) return steps.finish();
                    next();
                });
            };
        };
        // Starts a stage: the probe's times count from here.
        const auto stage = [&](const std::string& name, const std::string& then = "true") {
            return wait("stage " + name, "window.__probe && window.__probe.stageAt(" + json(name).dump() + ") && (" + then + ")", 50);
        };
        // Waits until the answer is drawn and checks the page's times.
        const auto drawn = [&kit, view](const HostileAnswer& answer, const std::string& when) -> Step {
            return [&kit, view, &answer, when](std::function<void()> next) {
                kit.poll(view, drawn_script(answer), 1200, [&kit, view, &answer, when, next](const json& d) {
                    const std::string what = std::string(answer.prompt) + " " + when;
                    std::printf("%s: %s (host loop gap %lld ms)\n", what.c_str(), d.dump().c_str(), static_cast<long long>(loop_gap));
                    loop_gap = 0;
                    kit.check(d.is_object(), what + ": the answer is drawn");
                    if (!d.is_object()) {
                        // What the page shows instead, for the failure.
                        return kit.poll(view, std::string("(() => { try { return ") + kDeepShown + "; } catch (e) { return String(e); } })()", 1, [](const json& shown) {
                            std::printf("the page shows: %s (host loop gap %lld ms)\n", shown.dump().c_str(), static_cast<long long>(loop_gap));
                            steps.finish();
                        });
                    }
                    kit.check(d.value("ms", 1e9) <= kShownMs, what + ": shown within " + std::to_string(int(kShownMs)) + " ms");
                    int gap = 0;
                    for (const auto& [name, ms] : d[kGapsOf].items()) gap = std::max(gap, ms.get<int>());
                    kit.check(gap <= kGapMs, what + ": the page never waited past " + std::to_string(int(kGapMs)) + " ms (" + kGapsOf + ")");
                    bool clicks = !d["switches"].empty();
                    for (const auto& s : d["switches"]) clicks = clicks && s["ms"].is_number() && s["ms"].get<double>() <= kClickMs;
                    kit.check(clicks, what + ": every session click was on screen within " + std::to_string(int(kClickMs)) + " ms");
                    if (answer.indented) {
                        // The last line is 1,999 levels deep, the one before 1,998.
                        const json indent = d.value("indent", json::object());
                        const int last = indent.value("last", 0), before = indent.value("before", 0);
                        kit.check(last > 1000 && last > before && before > 0,
                                  what + ": the plain text keeps its indentation: " + indent.dump());
                    }
                    next();
                });
            };
        };
        const std::string pane_ready = "document.querySelector('.agent-pane[data-session-state=\"ready\"]') ? true : null";
        steps.finish = [&kit, window] { kit.close_window(window); };
        steps.list = {wait("the probe is in the page", kProbe, 600)};
        if (!restart) {
            for (const char* worker : {"markdownWorker", "sessionFileWorker"}) {
                steps.list.push_back([&kit, view, worker](std::function<void()> next) {
                    kit.poll(view, worker_starts(worker), 300, [&kit, worker, next](const json& v) {
                        kit.check(v == json("{\"ready\":true}"), std::string(worker) + " loads in the page: " + v.dump());
                        next();
                    });
                });
            }
            steps.list.push_back(wait("the quiet request is typed and sent", agent_send_script(kQuiet), 600));
            steps.list.push_back(wait("the quiet answer is done",
                                      "document.querySelector('.agent-message.assistant[data-status=\"done\"]') ? true : null", 600));
            for (const auto& answer : answers) {
                const std::string title = json(answer.prompt).dump();
                steps.list.push_back(wait("a new session", "(() => { if (!document.querySelector('.agent-message')) return true;"
                                          " document.querySelector('.agent-new-session').click(); return null; })()", 100));
                // While it arrives: away to the quiet session and back.
                steps.list.push_back(stage(std::string("arrive ") + answer.prompt,
                                           "(window.__probe.bounceOnArrival(" + title + ", " + json(kQuiet).dump() + "), true)"));
                steps.list.push_back(wait(std::string("the request is sent: ") + answer.prompt, agent_send_script(answer.prompt), 600));
                steps.list.push_back(drawn(answer, "while it arrives"));
            }
        } else {
            // The page opened on the deep list's session, as the first run left it.
            steps.list.push_back(wait("the session file is read", pane_ready, 600));
            steps.list.push_back([view](std::function<void()> next) {
                // From the moment the page had the session file on.
                eval_json(view, "(window.__probe.since = window.__probe.ready || performance.now(), window.__probe.gaps = {}, window.__probe.timerGaps = {}, "
                                "window.__probe.bounceOnArrival(" + json(answers[0].prompt).dump() + ", " + json(kQuiet).dump() + "), true)",
                          [next](std::string) { next(); });
            });
            steps.list.push_back(drawn(answers[0], "at start"));
        }
        // Opened again: on screen, away while it draws, and back.
        for (const auto& answer : answers) {
            const std::string title = json(answer.prompt).dump(), quiet_title = json(kQuiet).dump();
            const std::string when = restart ? "opened after a restart" : "opened again";
            steps.list.push_back(wait("the quiet session", "(() => { const p = window.__probe; if (!p.shows(" + quiet_title + ")) {"
                                      " if (!p.switches.some((s) => s.ms === null)) p.select(" + quiet_title + "); return null; }"
                                      " if (p.switches.some((s) => s.ms === null)) return null; p.switches = []; p.gaps = {}; p.timerGaps = {}; return true; })()", 600));
            steps.list.push_back(stage(std::string("open ") + answer.prompt,
                                       "(window.__probe.select(" + title + ", () => window.__probe.bounce(" + title + ", " + quiet_title + ")), true)"));
            steps.list.push_back(drawn(answer, when));
        }
        if (!restart) {
            // The next run opens on the deep list's session, once the file says so.
            steps.list.push_back(wait("the deep list's session", "(() => { const p = window.__probe; if (p.shows(" +
                                      json(answers[0].prompt).dump() + ")) return true; if (!p.switches.some((s) => s.ms === null)) p.select(" +
                                      json(answers[0].prompt).dump() + "); return null; })()", 600));
            steps.list.push_back([&kit, view](std::function<void()> next) {
                kit.poll(view, kActiveSessionId, 100, [&kit, view, next](const json& id) {
                    kit.check(id.is_string(), "the deep list's session id: " + id.dump());
                    if (!id.is_string()) return steps.finish();
                    deep_id = id.get<std::string>();
                    kit.poll(view, kSessionPath, 300, [&kit, next](const json& path) {
                        kit.check(path.is_string(), "the session file: " + path.dump());
                        if (!path.is_string()) return steps.finish();
                        session_path = path.get<std::string>();
                        next();
                    });
                });
            });
            steps.list.push_back([&kit](std::function<void()> next) {
                // Polled every 100 ms for up to a minute.
                auto look = std::make_shared<std::function<void(int)>>();
                *look = [&kit, next, look](int left) {
                    gchar* contents = nullptr;
                    gsize size = 0;
                    bool saved = false;
                    std::string active;
                    if (g_file_get_contents(session_path.c_str(), &contents, &size, nullptr)) {
                        const std::string text(contents, size);
                        saved = size > 9'000'000 && (text.find("\"activeSessionId\": \"" + deep_id + "\"") != std::string::npos ||
                                                     text.find("\"activeSessionId\":\"" + deep_id + "\"") != std::string::npos);
                        if (const auto at = text.find("\"activeSessionId\""); at != std::string::npos) active = text.substr(at, 80);
                    }
                    g_free(contents);
                    // What the file holds instead, for the failure.
                    if (!saved && left == 0) std::printf("the session file has %zu bytes, %s\n", static_cast<std::size_t>(size), active.c_str());
                    if (saved || left == 0) {
                        kit.check(saved, "the session file holds the answers with the deep list's session open");
                        // The closure running now goes with the cycle it breaks: nothing of it is used after.
                        const std::function<void()> then = saved ? next : steps.finish;
                        *look = nullptr;
                        return then();
                    }
                    run_later(100, [look, left] { (*look)(left - 1); });
                };
                (*look)(600);
            });
        }
        steps.run();
    };
    brackwen::app::run_desktop_app(std::move(options));
    return kit.failures() == 0 ? 0 : 1;
}

}  // namespace brackwen::smoke
