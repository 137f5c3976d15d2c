// The "harden" mode of brackwen-shell-smoke: the desktop host under attack
// from its own page's frames, and the provider key kept from its children.
//
// usage: brackwen-shell-smoke harden <work dir>
//   The key is in BRACKWEN_AI_API_KEY when the program starts. Writes
//   <work dir>/pids.txt (the host's descendants, one "pid comm" a line) and
//   has the default handler of "brackwen-harden-env:" started once; the
//   script checks what that helper saw.
#include <dirent.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "app/asset_types.h"
#include "app/host.h"
#include "app/policy.h"
#include "mock_provider/mock_provider.h"
#include "platform/shell_open.h"

namespace {

using brackwen::app::DesktopHost;
using nlohmann::json;
namespace mock = brackwen::testing::mock;

// Only ever counted up, so one failed check anywhere in the asynchronous chain still makes
// run_harden return 1 at the end.
int g_harden_failures = 0;

// Records the outcome and carries on; it neither throws nor returns the verdict. A caller that
// cannot continue after a failure has to test the same condition again, as check_crash_page does
// before it goes looking for the Reload link.
void expect(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    // Flushed line by line, so results already reached are still in the output if the process dies
    // in a later check.
    std::fflush(stdout);
    if (!ok) ++g_harden_failures;
}

// Runs an async function body in the page's main world; `done` gets its
// result as JSON (null when the call failed, for instance because the web
// process died under it).
void call_page(WebKitWebView* view, const std::string& body, std::function<void(json)> done) {
    // The callback outlives this call, so it moves to the heap and travels as the user data; the
    // completion lambda takes ownership back in a unique_ptr and frees it after the one call.
    auto* held = new std::function<void(json)>(std::move(done));
    // The body needs its own `return`: without one JSON.stringify gives undefined, which is no
    // string, and `done` gets null. A body that returns null looks the same as a failed call,
    // which is what lets ask_until treat both as "not yet".
    const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(json)>> callback(
                static_cast<std::function<void(json)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, &error);
            json out = nullptr;
            if (value && jsc_value_is_string(value)) {
                gchar* text = jsc_value_to_string(value);
                // Parsed with exceptions off, so bad text becomes a discarded value and then null
                // instead of an exception thrown through GLib's C frames.
                out = json::parse(text, nullptr, false);
                if (out.is_discarded()) out = nullptr;
                g_free(text);
            }
            if (error) g_error_free(error);
            if (value) g_object_unref(value);
            (*callback)(std::move(out));
        },
        held);
}

// Runs `work` on the loop a tenth of a second from now.
void in_a_tenth(std::function<void()> work) {
    // The heap copy of `work` belongs to the GLib source. Returning G_SOURCE_REMOVE makes it a
    // one-shot, and the destroy notify then deletes the copy, after the call has finished.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 100,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Asks the page again every 100 ms until the answer is not null or `tries`
// ran out.
void ask_until(WebKitWebView* view, std::string body, int tries, std::function<void(json)> done) {
    // Everything is captured by copy, because each attempt runs after the previous stack frame is
    // gone. With `tries` at 300 the page is asked at most 301 times; the real limit is longer than
    // 30 seconds, since each call's own time adds to the 100 ms pauses.
    call_page(view, body, [=](json answer) {
        // When the tries run out `done` still runs, with null, so each caller has to treat null as
        // a failure. A web process that dies in the middle of a call also answers null and is
        // simply asked again.
        if (!answer.is_null() || tries <= 0) return done(std::move(answer));
        in_a_tenth([=] { ask_until(view, body, tries - 1, done); });
    });
}

// A file that cannot be opened gives an empty string, not an error. Reading through the stream
// buffer needs no size up front, which matters because files in /proc report a size of zero.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every process below this one, by pid, with its command name.
std::map<int, std::string> descendants() {
    // Two steps: take a snapshot of every process's parent and name, then grow the set of known
    // processes from this one downwards.
    std::map<int, int> parent;
    std::map<int, std::string> name;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            // atoi gives 0 for entries that are not numbers, such as "self" or "meminfo", so the
            // test below drops them.
            const int pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            // A process may end between readdir and this read; the text is then empty, no
            // parenthesis is found and the entry is skipped.
            const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
            // The command name may itself hold spaces and parentheses, so it runs from the first
            // '(' to the last ')'. For "42 (a) b) S 1" that gives the name "a) b", and the text
            // from close + 2 on is "S 1": state S, parent 1.
            const auto open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            name[pid] = stat.substr(open + 1, close - open - 1);
            std::istringstream rest(stat.substr(close + 2));
            char state = 0;
            int ppid = 0;
            rest >> state >> ppid;
            parent[pid] = ppid;
        }
        closedir(proc);
    }
    std::map<int, std::string> out;
    // This process seeds the search but is not put in `out`, so the result holds descendants only.
    std::set<int> known = {static_cast<int>(getpid())};
    // Repeats until a pass adds nothing, because the map runs in pid order and a child can have a
    // lower pid than its parent. With self 900, child 950 and grandchild 120, the first pass adds
    // 950, the second 120, and the third ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : parent) {
            if (known.contains(ppid) && !known.contains(pid)) {
                known.insert(pid);
                out[pid] = name[pid];
                grew = true;
            }
        }
    }
    return out;
}

// The loopback site of the frames: a page that tries to move the top frame
// away, and an address that redirects to a local file.
std::string start_site() {
    // The server is never unreferenced, so it goes on serving after this function returns. It
    // answers from the main loop, so requests are handled only while that loop runs.
    SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        server, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
            const std::string p = path ? path : "";
            if (p == "/redirect-file") {
                soup_server_message_set_redirect(msg, 302, "file:///etc/hostname");
                return;
            }
            if (p == "/redirect-data") {
                soup_server_message_set_redirect(msg, 302, "data:text/html,<h1 id=owned>owned</h1>");
                return;
            }
            // A framed page that redirects to a data: page which moves the top frame to another one.
            if (p == "/frame-redirect-data") {
                // The script is percent-encoded to survive inside the Location address. It tries
                // to set top.location and then posts 'tried' to its parent whether or not that
                // threw, so the parent knows the attempt was made.
                soup_server_message_set_redirect(
                    msg, 302,
                    "data:text/html,%3Cscript%3Etry%7Btop.location.href%3D'data%3Atext%2Fhtml%2Cowned'%7D"
                    "catch(e)%7B%7Dparent.postMessage('tried'%2C'*')%3C%2Fscript%3E");
                return;
            }
            // /top-nav?<target>: the frame sets top.location to the target.
            static const char top_nav[] = R"(<!doctype html><script>
try { top.location.href = decodeURIComponent(location.search.slice(1)); } catch (e) {}
parent.postMessage('tried', '*');
</script>)";
            static const char elsewhere[] = "<!doctype html><p>elsewhere</p>";
            const bool nav = p == "/top-nav";
            soup_server_message_set_status(msg, 200, nullptr);
            // SOUP_MEMORY_STATIC makes libsoup use the buffers in place without copying, so both
            // pages have to stay static arrays. The `- 1` leaves the terminating zero out of the
            // body.
            soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, nav ? top_nav : elsewhere,
                                             nav ? sizeof top_nav - 1 : sizeof elsewhere - 1);
        },
        nullptr, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system choose a free port, so the address has to be read back from the
    // server below. An empty string tells run_harden that listening failed.
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) return "";
    GSList* uris = soup_server_get_uris(server);
    gchar* text = g_uri_to_string(static_cast<GUri*>(uris->data));
    std::string origin = text;
    g_free(text);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // Without the trailing slash, callers can append paths that start with one, such as
    // "/top-nav?".
    if (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin;
}

// Answers null while the bridge is absent, so ask_until keeps asking; the checks expect exactly
// `false` once it works. It is used both as a whole body and inside a nested async function, so it
// must stay a complete body with its own return.
constexpr const char* kReady =
    "return window.__BRACKWEN__ ? await window.__BRACKWEN__.invoke('is_portable_distribution') : null;";

// The state handed by reference from check to check. The callbacks keep that reference long after
// the function that started them has returned, so the object has to outlive the main loop;
// run_harden makes it static.
struct Run {
    std::string work;
    std::string site;
    mock::MockProvider* provider = nullptr;
    DesktopHost* host = nullptr;
    WebKitWebView* view = nullptr;
    // Counted by the signal handler in run_harden. The checks read it to tell a page that merely
    // answered from one whose web process ended on the way.
    int terminations = 0;
};

// The end of the chain of checks, on success and on an early stop alike; closing the main window
// is what lets run_desktop_app return.
void finish(Run& run) {
    gtk_window_close(run.host->window_of("main"));
}

// Web processes ended one after the other: within the reload budget the
// app page comes back; past it the window shows the host's own page (what
// happened, the log's path, a Reload), and its Reload brings the app back.
void check_crash_page(Run& run, int kills = 0) {
    // Three answers: the host's own page is showing, the app page is back and its bridge works, or
    // null while neither is so yet.
    static constexpr const char* kState =
        "if (document.getElementById('host-stopped')) return { stopped: true, text: document.body.innerText, "
        "href: location.href };"
        "if (!window.__BRACKWEN__) return null;"
        "try { await window.__BRACKWEN__.invoke('is_portable_distribution'); return { stopped: false }; }"
        " catch (e) { return null; }";
    webkit_web_view_terminate_web_process(run.view);
    ++kills;
    ask_until(run.view, kState, 300, [&run, kills](json state) {
        // The app page coming back after kills 1, 2 or 3 means another kill; after the fourth the
        // host's page has to be there. The default of true here and false below sends an object
        // without "stopped" to the failing check instead of into another round.
        if (state.is_object() && !state.value("stopped", true) && kills < 4) return check_crash_page(run, kills);
        expect(state.is_object() && state.value("stopped", false),
               "after " + std::to_string(kills) + " ended web processes the host's own page shows: " +
                   state.dump());
        if (!state.is_object() || !state.value("stopped", false)) return finish(run);
        const std::string text = state.value("text", "");
        const std::string log = std::string(std::getenv("BRACKWEN_HOME")) + "/logs/debug.log";
        expect(text.find("This window stopped working") != std::string::npos &&
                   text.find("was ended by the host") != std::string::npos && text.find(log) != std::string::npos,
               "the page says what happened and where the log is: " + text);
        // The result of the click is ignored, since the navigation it starts may take the page
        // away before the call answers. The poll that follows decides, and it waits until the
        // stopped page is gone.
        call_page(run.view, "document.querySelector('a.reload').click(); return true;", [&run](json) {
            ask_until(run.view,
                      "if (document.getElementById('host-stopped') || !window.__BRACKWEN__) return null;"
                      "return { href: location.href, answer: await window.__BRACKWEN__.invoke("
                      "'is_portable_distribution') };",
                      300, [&run](json state) {
                          expect(state.is_object() && state.value("href", "") == "brackwen://app/__harden/index.html" &&
                                     state.value("answer", json()) == json(false),
                                 "Reload brings the app page back: " + state.dump());
                          finish(run);
                      });
        });
    });
}

// The served policy admits the remote-agent service the page chose alone
// (and the loopback services of a test build); a connection elsewhere is
// refused by the policy itself.
void check_served_policy(Run& run) {
    // Runs in the page reloaded by check_policy, so the policy in force is the one served after
    // the choice. The errors of both fetches are swallowed, because a name that does not resolve
    // fails as well; only the violation events tell a refusal by the policy from a network
    // failure. The 300 ms give those events time to arrive.
    call_page(
        run.view,
        "const r = await fetch(location.href, { cache: 'no-store' });"
        "const policy = r.headers.get('content-security-policy') || '';"
        "const violations = [];"
        "document.addEventListener('securitypolicyviolation', (e) => violations.push(e.blockedURI));"
        "for (const u of ['https://other.harden.test/x', 'https://agent.harden.test/feedback']) {"
        "  try { await fetch(u); } catch {} }"
        "await new Promise((done) => setTimeout(done, 300));"
        "const connect = (policy.split(';').map((d) => d.trim()).find((d) => d.startsWith('connect-src ')) || '');"
        "return { connect, violations };",
        [&run](json got) {
            const std::string connect = got.is_object() ? got.value("connect", "") : "";
            std::string want = "connect-src 'self' wss://agent.harden.test https://agent.harden.test";
            if (brackwen::app::loopback_services_admitted())
                want += " ws://127.0.0.1:* ws://localhost:* http://127.0.0.1:* http://localhost:*";
            expect(connect == want, "the served connect-src lists only the configured services: " + connect);
            const json violations = got.is_object() ? got.value("violations", json::array()) : json::array();
            bool other = false, agent = false;
            // Matched by host name within the string, so it does not matter whether the browser
            // reports the full address or only the origin.
            for (const auto& v : violations) {
                const std::string uri = v.is_string() ? v.get<std::string>() : "";
                other = other || uri.find("other.harden.test") != std::string::npos;
                agent = agent || uri.find("agent.harden.test") != std::string::npos;
            }
            expect(other && !agent, "the policy refuses another origin and admits the service: " + violations.dump());
            check_crash_page(run);
        });
}

// The page tells the host the service it uses: a clear-text remote address
// is refused, a secure one is taken, and the page served after a reload (as
// after the next start) admits it. A release build knows no service of its
// own here, so only the page's choice can admit it.
void check_policy(Run& run) {
    // The marker lives on the window object and disappears with the document, which is how the
    // poll after the reload tells the new page from the old one.
    call_page(run.view,
              "window.__policyMarker = 1;"
              "const b = window.__BRACKWEN__; const answer = async (address) => { try { return { ok: await "
              "b.invoke('app.set_remote_agent_address', { address }) }; } catch (e) { return { error: String(e) }; } };"
              "return { clear: await answer('ws://agent.harden.test/ws'), chosen: await answer("
              "'wss://agent.harden.test/ws') };",
              [&run](json got) {
                  // A failed call gives null here; the empty defaults turn that into failed
                  // expectations rather than an exception from value().
                  const json clear = got.is_object() ? got.value("clear", json()) : json();
                  const json chosen = got.is_object() ? got.value("chosen", json()) : json();
                  expect(clear.is_object() && clear.value("error", "").find("must be a wss:// or https:// address") !=
                                                  std::string::npos,
                         "a clear-text service address is refused: " + clear.dump());
                  // Only the type of "admitted" is checked; either boolean passes.
                  expect(chosen.is_object() && chosen.contains("ok") && chosen["ok"].is_object() &&
                             chosen["ok"].value("admitted", json()).is_boolean(),
                         "a secure service address is taken: " + chosen.dump());
                  // The reload is asynchronous, so the first polls may still reach the old
                  // document. The marker is 1 there, the body answers null, and ask_until tries
                  // again.
                  webkit_web_view_reload(run.view);
                  ask_until(run.view,
                            std::string("return window.__policyMarker === undefined ? (await (async () => {") +
                                kReady + "})()) : null;",
                            300, [&run](json answer) {
                      expect(answer == json(false), "the page answers after the reload");
                      check_served_policy(run);
                  });
              });
}

// event.emit of a host event name is refused and reaches no listener; a
// page's own event still goes through; a message without a usable id gets
// the refusal event.
void check_bridge_rules(Run& run) {
    // The last message is dispatched straight on the document, past `invoke`, so that it carries
    // no id. Its refusal arrives as an event, for which the body waits up to 50 times 100 ms
    // before it removes the listeners.
    call_page(
        run.view,
        "const b = window.__BRACKWEN__; const seen = [];"
        "const stop1 = b.listen('brackwen-ai-stream', (e) => seen.push(e.event));"
        "const stop2 = b.listen('harden-note', (e) => seen.push(e.event));"
        "const refusals = []; const stop3 = b.listen('brackwen://bridge/refused', (e) => refusals.push(e.payload));"
        "const outcome = async (name) => { try { await b.invoke('event.emit', { event: name, payload: "
        "{ streamId: 's', event: { type: 'delta' } } }); return 'ok'; } catch (e) { return String(e); } };"
        "const host = await outcome('brackwen-ai-stream');"
        "const terminal = await outcome('brackwen-terminal');"
        "const own = await outcome('harden-note');"
        "document.dispatchEvent(new CustomEvent('brackwen:to-host', { detail: JSON.stringify({ t: 'invoke', "
        "cmd: 'is_portable_distribution' }) }));"
        "for (let i = 0; i < 50 && !refusals.length; ++i) await new Promise((d) => setTimeout(d, 100));"
        "stop1(); stop2(); stop3();"
        "return { host, terminal, own, seen, refusals };",
        [&run](json got) {
            expect(got.is_object() &&
                       got.value("host", "") == "event.emit refused: `brackwen-ai-stream` is an event of the host" &&
                       got.value("terminal", "") == "event.emit refused: `brackwen-terminal` is an event of the host",
                   "event.emit of the host's event names is refused: " + got.dump());
            // `seen` is shared by the listeners for the host's event and the page's own, so
            // equality with this one-element array shows both that the own event came exactly once
            // and that the refused one never arrived.
            expect(got.is_object() && got.value("own", "") == "ok" &&
                       got.value("seen", json()) == json::array({"harden-note"}),
                   "the page's own event is emitted and nothing under the host's names: " + got.dump());
            const json refusals = got.is_object() ? got.value("refusals", json::array()) : json::array();
            // rfind with position 0 is a prefix test; the rest of the message may vary.
            expect(refusals.size() == 1 && refusals[0].value("message", "").rfind("Invalid bridge message: `id`", 0) == 0,
                   "a message without a usable id gets the refusal event: " + refusals.dump());
            check_policy(run);
        });
}

// window.set_size with sizes far beyond the screen answers and leaves a
// window that fits the monitor's work area, with its web process alive.
void check_window_size(Run& run, std::size_t next = 0) {
    // Sizes of different kinds: larger than a screen, one past the largest 32-bit signed integer,
    // and a width beyond any integer type paired with a tiny height.
    static const std::pair<double, double> sizes[] = {{40000, 40000}, {2147483648.0, 2147483648.0}, {1e300, 5}};
    if (next == std::size(sizes)) return check_bridge_rules(run);
    // Plain copies: clang 14 cannot capture structured bindings.
    const double width = sizes[next].first;
    const double height = sizes[next].second;
    // Earlier checks end web processes on purpose, so the count is compared with its value before
    // this call and not with zero.
    const int before = run.terminations;
    // The sizes are written into the script as JSON numbers, which are valid JavaScript literals
    // even for 1e300. The 700 ms pause lets the resize take effect before the window is measured.
    call_page(run.view,
              "const b = window.__BRACKWEN__;"
              "let answer; try { answer = { ok: await b.invoke('window.set_size', { width: " +
                  json(width).dump() + ", height: " + json(height).dump() +
                  " }) }; } catch (e) { answer = { error: String(e) }; }"
                  "await new Promise((d) => setTimeout(d, 700));"
                  "const size = await b.invoke('window.inner_size');"
                  "const monitor = await b.invoke('window.current_monitor');"
                  "return { answer, size, area: monitor.workArea.size };",
              [&run, next, before, width, height](json got) {
                  // The command has to answer null explicitly: an undefined answer would be
                  // dropped by JSON.stringify, leaving {} in place of {"ok": null}.
                  const bool answered = got.is_object() && got["answer"] == json{{"ok", nullptr}};
                  const json size = got.is_object() ? got["size"] : json();
                  const json area = got.is_object() ? got["area"] : json();
                  // The defaults make a missing number fail: 1 << 30 for the window is never
                  // within 0 for the work area.
                  const bool fits = size.is_object() && area.is_object() &&
                                    size.value("width", 1 << 30) <= area.value("width", 0) &&
                                    size.value("height", 1 << 30) <= area.value("height", 0);
                  expect(answered && fits && run.terminations == before,
                         "window.set_size " + json(width).dump() + "x" + json(height).dump() +
                             " answers and the window fits the screen: " + got.dump());
                  check_window_size(run, next + 1);
              });
}

// A web process killed by a framed redirect to a local file: the window
// loads the app page again and answers.
void check_recovery(Run& run) {
    // Dumping the address as JSON quotes and escapes it, so it can be pasted into the script as a
    // string literal.
    const std::string frame = json(run.site + "/redirect-file").dump();
    call_page(
        run.view,
        "window.__marker = 'before'; const f = document.createElement('iframe'); f.src = " + frame +
            "; document.body.appendChild(f); return true;",
        [&run](json) {
            const auto started = std::chrono::steady_clock::now();
            // The marker set before the frame was added is gone only in a newly loaded document.
            // Calls that hit the dying process answer null and are repeated, up to 600 times; the
            // elapsed time is reported but not judged.
            ask_until(
                run.view,
                std::string("return window.__marker === undefined ? (") + "await (async () => {" + kReady +
                    "})()) : null;",
                600, [&run, started](json answer) {
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - started)
                                        .count();
                    expect(run.terminations >= 1, "the framed redirect to file:// ended the web process");
                    expect(answer == json(false),
                           "the app page is back and answers a command after " + std::to_string(ms) + " ms");
                    check_window_size(run);
                });
        });
}

// Framed pages that set top.location to about:blank, to another http page
// and to the app page of another kind of window, one after the other: the
// app page stays, with its state.
void check_top_navigation(Run& run, std::size_t next = 0) {
    // A plain target is set by the script in /top-nav; one that starts with a slash resolves
    // against the frame's site. The prefix "frame:" loads the rest as the frame's own address
    // instead, so its redirect leads the frame itself to the data: page.
    static const std::string targets[] = {"about:blank", "/elsewhere",
                                          "brackwen://app/__harden/index.html?window=settings", "/redirect-data",
                                          "data:text/html,<h1 id=owned>owned</h1>", "frame:/frame-redirect-data"};
    if (next == std::size(targets)) return check_recovery(run);
    std::string frame;
    if (targets[next].rfind("frame:", 0) == 0) {
        frame = json(run.site + targets[next].substr(6)).dump();
    } else {
        // Escaped whole, so that a '?', '=' or '<' in the target stays inside the query string;
        // the framed script undoes it with decodeURIComponent.
        gchar* escaped = g_uri_escape_string(targets[next].c_str(), nullptr, TRUE);
        frame = json(run.site + "/top-nav?" + escaped).dump();
        g_free(escaped);
    }
    // After the frame's message the body waits another second, so a navigation that was let
    // through has time to happen before the state is read. The 5 second timer ends the wait when
    // no message comes.
    call_page(run.view,
              "window.__marker = 'kept'; window.__tried = false; const f = document.createElement('iframe');"
              " f.src = " +
                  frame +
                  "; window.addEventListener('message', () => {"
                  " setTimeout(() => { f.remove(); window.__tried = true; }, 1000); }, { once: true });"
                  // A frame whose own load is refused never reports.
                  " setTimeout(() => { f.remove(); window.__tried = true; }, 5000);"
                  " document.body.appendChild(f); return true;",
              [&run, next](json) {
                  // The test is `!== false` and not `=== true`: in a document that replaced the
                  // app page __tried is undefined, so the state is reported at once, with a null
                  // marker, and fails the check instead of using up the tries.
                  ask_until(run.view,
                            std::string("return window.__tried !== false ? { href: location.href, marker: "
                                        "window.__marker ?? null, answer: (await (async () => {") +
                                kReady + "})()) } : null;",
                            300, [&run, next](json state) {
                                expect(state.is_object() &&
                                           state.value("href", "") == "brackwen://app/__harden/index.html" &&
                                           state.value("marker", json()) == "kept" &&
                                           state.value("answer", json()) == json(false),
                                       "a subframe could not move the top frame to " + targets[next] + ": " +
                                           state.dump());
                                check_top_navigation(run, next + 1);
                            });
              });
}

// Goes on once the file exists (the script read the children's
// environments while they all lived), or after `tries` tenths of a second.
void wait_for_file(std::string path, int tries, std::function<void()> then) {
    // Running out of tries is not recorded as a failure; `then` runs either way, so the remaining
    // checks still take place.
    if (tries <= 0 || g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return then();
    in_a_tenth([=] { wait_for_file(path, tries - 1, then); });
}

// The key is in none of the host's children, and a turn in the "default"
// mode still sends it.
void check_secrets(Run& run) {
    // The reply is queued before the page asks, so the mock has an answer ready when the turn
    // arrives.
    mock::TurnScript reply;
    reply.text = {"hello from the mock"};
    run.provider->enqueue(mock::Route::Any, reply);
    const std::string request =
        json{{"sessionId", "harden-s"},   {"messageId", "harden-m"}, {"streamId", "harden-stream"},
             {"message", "hi"},           {"mode", "ask"},           {"config", {{"mode", "default"}}},
             {"context", json::object()}, {"locale", "en"}}
            .dump();
    call_page(run.view,
              "try { await window.__BRACKWEN__.invoke('ai_generate_response', { request: " + request +
                  " }); return 'done'; } catch (e) { return 'failed: ' + e; }",
              [&run](json outcome) {
                  const auto requests = run.provider->requests();
                  const auto auth =
                      requests.empty() ? std::nullopt : requests.front().header("Authorization");
                  // The expected key comes from a separate variable, and a missing one fails the
                  // check. Searching inside the header lets a scheme in front of the key pass.
                  const char* key = std::getenv("HARDEN_EXPECTED_KEY");
                  expect(key && auth && auth->find(key) != std::string::npos,
                         "a default-mode turn sent the key (" + outcome.dump() + ")");

                  std::ofstream pids(run.work + "/pids.txt");
                  bool web = false, network = false;
                  for (const auto& [pid, comm] : descendants()) {
                      pids << pid << " " << comm << "\n";
                      // The kernel cuts command names to 15 characters, so "WebKitWebProcess"
                      // shows up as "WebKitWebProces"; both tests therefore use prefixes that fit
                      // within the cut.
                      web = web || comm.starts_with("WebKitWebProces");
                      network = network || comm.starts_with("WebKitNetworkP");
                  }
                  expect(web && network, "the web and network processes are among the host's children");
                  // Closed here so that the whole list is on disk before the helper starts and the
                  // wait for the script begins.
                  pids.close();
                  const auto opened =
                      brackwen::platform::open_uri_with_default_handler("brackwen-harden-env:probe");
                  // The optional holds an error text, so an empty one means success.
                  expect(!opened, "the helper was started: " + opened.value_or("ok"));
                  // Waits up to about 30 seconds. The navigation checks lead on to check_recovery,
                  // which expects a web process to end, so they must not start while the listed
                  // processes are still being read.
                  wait_for_file(run.work + "/pids-read", 300, [&run] { check_top_navigation(run); });
              });
}

}  // namespace

// Sets everything up and then leaves control to the main loop. Each check starts the next from its
// last callback: secrets, top navigation, recovery, window size, bridge rules, policy, served
// policy, crash page. The crash page comes last because it uses up the reload budget.
int run_harden(const std::string& work) {
    static Run run;
    run.work = work;
    run.site = start_site();
    expect(!run.site.empty(), "the frame site listens");
    static mock::MockProvider provider;
    run.provider = &provider;
    // Set before run_desktop_app, so the provider's address and the model are in the environment
    // from the host's start.
    g_setenv("BRACKWEN_AI_BASE_URL", provider.base_url().c_str(), TRUE);
    g_setenv("BRACKWEN_AI_MODEL", "mock-model", TRUE);

    brackwen::app::HostOptions options;
    options.main_page = "brackwen://app/__harden/index.html";
    // Serves exactly one path and answers nullopt for others. This is the page that main_page
    // names, and check_crash_page expects the same address after its Reload.
    options.extra_assets = [](std::string_view path) -> std::optional<brackwen::app::Asset> {
        if (path != "/__harden/index.html") return std::nullopt;
        return brackwen::app::Asset{"<!doctype html><html><body><h1>harden</h1></body></html>",
                                    "text/html; charset=utf-8"};
    };
    options.on_ready = [](DesktopHost& host) {
        run.host = &host;
        run.view = host.view_of("main");
        // Connected before the first poll, so that every ending the checks provoke is counted. The
        // unary plus turns the lambda into a plain function pointer, which G_CALLBACK needs for
        // its cast.
        g_signal_connect(run.view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
                             ++run.terminations;
                         }),
                         nullptr);
        ask_until(run.view, kReady, 300, [](json answer) {
            expect(answer == json(false), "the app page answers");
            // Later checks all talk to the page through the bridge, so without a first answer the
            // run stops here instead of waiting out every poll.
            if (answer != json(false)) return finish(run);
            check_secrets(run);
        });
    };
    // Blocks until the window is closed. The exit code then comes from the failure count alone.
    brackwen::app::run_desktop_app(std::move(options));
    return g_harden_failures == 0 ? 0 : 1;
}
