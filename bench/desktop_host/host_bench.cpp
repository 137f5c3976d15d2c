// Desktop host benchmark: the real host (isolated-world bridge, page queue,
// dispatcher) against a bare GTK + WebKitGTK peer that answers each message
// with one evaluate_javascript in the main world. Prints one JSON line.
//
// usage: brackwen-host-bench host|peer
//        brackwen-host-bench peer-startup
//        brackwen-host-bench foundation-startup <built page shell dir>
//          (the desktop host on the bare React page shell, for start-up only)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/asset_types.h"
#include "app/host.h"

namespace {

using nlohmann::json;
namespace cmd = brackwen::commands;

// Set during static initialisation, before main runs, so the times in this program count from
// there and leave out the process's spawning and loading. The steady clock keeps the gaps right
// when the system time is changed.
const auto g_start = std::chrono::steady_clock::now();
double since_start_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
}

// When each echo and each 1 MiB call reached the backend, on its clock: the
// page's timer is coarse (whole milliseconds), so the round trips are also
// taken as the gaps between consecutive arrivals. A gap is one whole cycle:
// dispatch, reply, delivery, the page's own step, and the next call.
struct Arrivals {
    // Guards both vectors. note() fills them as calls arrive, and with_backend_clock reads them
    // under the same lock.
    std::mutex mutex;
    std::vector<double> echo, mib;
    // `into` must be one of this object's own vectors, since only those are covered by the lock.
    // The time is taken with the lock held, so each vector stays in ascending order and no gap
    // comes out negative.
    void note(std::vector<double>& into) {
        std::lock_guard lock(mutex);
        into.push_back(since_start_ms());
    }
} g_arrivals;

// p50 and p99 of the gaps between arrivals [first, first + count].
json gap_percentiles(const std::vector<double>& at, std::size_t first, std::size_t count) {
    std::vector<double> gaps;
    // A gap needs two arrivals, so n arrivals give n - 1 gaps. With 300 warm-up and 10,000 timed
    // echoes, i runs from 300 to 10298 and yields 9,999 gaps; the one between the last warm-up and
    // the first timed echo is left out.
    for (std::size_t i = first; i + 1 < at.size() && gaps.size() < count; ++i)
        gaps.push_back(at[i + 1] - at[i]);
    // Too few arrivals give a JSON null. Past this point gaps.size() - 1 can't wrap round.
    if (gaps.empty()) return nullptr;
    std::sort(gaps.begin(), gaps.end());
    const auto pct = [&gaps](double p) {
        // The same index rule as `pct` in the page script, so both clocks' figures compare. For
        // 9,999 gaps, p = 0.5 gives 4999.5, cut to index 4999, and p = 0.99 gives index 9899. The
        // min matters only when p reaches 1.
        return gaps[std::min(gaps.size() - 1, static_cast<std::size_t>(static_cast<double>(gaps.size()) * p))];
    };
    return json{{"p50_ms", pct(0.5)}, {"p99_ms", pct(0.99)}, {"samples", gaps.size()}};
}

// The page's result with the backend's view of the same round trips.
std::string with_backend_clock(const std::string& page_result) {
    // Must be a JSON object, as the page's stringified result is, because two more keys are added
    // to it below.
    json result = json::parse(page_result, nullptr, false);
    std::lock_guard lock(g_arrivals.mutex);
    // 300 warm-up echoes come first; the 10,000 timed ones follow.
    result["echo_backend_clock"] = gap_percentiles(g_arrivals.echo, 300, 10000);
    // The page has no warm-up for the 1 MiB calls, so counting starts at the first arrival; 10,000
    // is an upper limit that its 9,999 gaps don't reach.
    result["mib_backend_clock"] = gap_percentiles(g_arrivals.mib, 0, 10000);
    return result.dump();
}

// The measuring page; `call(cmd)` and `listen(name, fn)` are provided by the
// side under test.
const char* kBenchJs = R"JS(
window.__benchRun = async (call, listen) => {
  const pct = (a, p) => { const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };
  const out = {};
  for (let i = 0; i < 300; i++) await call('bench_echo');
  let t = [];
  for (let i = 0; i < 10000; i++) { const t0 = performance.now(); await call('bench_echo'); t.push(performance.now() - t0); }
  out.echo_p50_ms = pct(t, 0.5); out.echo_p99_ms = pct(t, 0.99);
  t = [];
  for (let i = 0; i < 10000; i++) {
    const t0 = performance.now(); const v = await call('bench_mib'); t.push(performance.now() - t0);
    if (v.length !== 1048576) throw new Error('short reply');
  }
  out.mib_p50_ms = pct(t, 0.5); out.mib_p99_ms = pct(t, 0.99);
  const n = 10000;
  let seen = 0, inOrder = true, done;
  const finished = new Promise((r) => { done = r; });
  const stop = listen('bench-event', (p) => { if (p.seq !== seen) inOrder = false; if (++seen === n) done(); });
  const t0 = performance.now();
  call('bench_emit');
  await finished;
  const ms = performance.now() - t0;
  stop();
  out.events_per_s = n / (ms / 1000); out.events_in_order = inOrder;
  return out;
};
)JS";

// Both sides load this same page, and `glue` is only the visible label. The script is loaded as a
// module because the code added to kBenchJs uses await at top level.
std::string bench_page(const char* glue) {
    return std::string(
               "<!doctype html><html><head><meta charset=\"UTF-8\"><script type=\"module\" "
               "src=\"/__bench/run.js\"></script></head><body><p>bench ") +
           glue + "</p></body></html>";
}

// About 190 bytes once serialised: 187 for the braces, keys and padding plus the digits of seq, so
// 188 for seq 0 and 191 for seq 9999. The page checks seq against its own count to detect
// reordering.
std::string payload_200(int seq) {
    json p = {{"seq", seq}, {"pad", std::string(170, 'x')}};
    return p.dump();
}

// Polls the page's main world until window.__benchResult is set.
void wait_result(WebKitWebView* view, std::function<void(std::string)> done) {
    // The evaluation ends after this function has returned, so the callback lives on the heap. The
    // completion lambda owns it from then on: it either passes it to the retry timer or calls it
    // once and deletes it.
    auto* cb = new std::function<void(std::string)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view, "window.__benchResult ? JSON.stringify(window.__benchResult) : ''", -1, nullptr, nullptr,
        nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* f = static_cast<std::function<void(std::string)>*>(data);
            // A failed evaluation gives null here and leaves `text` empty, which counts as not
            // ready yet and leads to another try.
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
            std::string text;
            if (v && jsc_value_is_string(v)) {
                gchar* s = jsc_value_to_string(v);
                text = s;
                g_free(s);
            }
            if (v) g_object_unref(v);
            if (text.empty()) {
                auto* view = WEBKIT_WEB_VIEW(src);
                // Waits without blocking the main loop, which has to keep running for the page to
                // make progress. The delay doesn't enter the figures, since the page has finished
                // its timing before it sets the result.
                g_timeout_add(
                    200,
                    [](gpointer p) -> gboolean {
                        auto* pair =
                            static_cast<std::pair<WebKitWebView*, std::function<void(std::string)>*>*>(p);
                        // The new call moves the callback into a heap object of its own, so the
                        // emptied old one and the pair can be deleted. The timer fires once; a
                        // further wait sets up a new one.
                        wait_result(pair->first, std::move(*pair->second));
                        delete pair->second;
                        delete pair;
                        return G_SOURCE_REMOVE;
                    },
                    new std::pair<WebKitWebView*, std::function<void(std::string)>*>(view, f));
                return;
            }
            (*f)(text);
            delete f;
        },
        cb);
}

int run_host() {
    brackwen::app::HostOptions options;
    options.main_page = "brackwen://app/__bench/index.html";
    // Static so that the lambdas below can use it without a capture. on_ready sets it, which must
    // happen before bench_emit is called; the page calls that only after all its echo and 1 MiB
    // rounds.
    static brackwen::app::DesktopHost* host_ptr = nullptr;
    options.extra_assets = [](std::string_view path) -> std::optional<brackwen::app::Asset> {
        if (path == "/__bench/index.html")
            return brackwen::app::Asset{bench_page("host"), "text/html; charset=utf-8"};
        if (path == "/__bench/run.js") {
            // The benchmark function comes first, then the lines that run it over the host's
            // bridge. Listeners get only e.payload, so the shared code sees the same bare object
            // as on the peer. __benchResult is set once the whole run is over, which is what
            // wait_result polls for.
            return brackwen::app::Asset{std::string(kBenchJs) + R"JS(
const b = window.__BRACKWEN__;
window.__benchResult = await window.__benchRun((c) => b.invoke(c), (n, f) => b.listen(n, (e) => f(e.payload)));
)JS",
                                        "text/javascript; charset=utf-8"};
        }
        return std::nullopt;
    };
    options.extra_commands = [](cmd::CommandTable& table) {
        cmd::bind<>(table, {"bench_echo"}, {}, [] {
            g_arrivals.note(g_arrivals.echo);
            return true;
        });
        // Built once, so that filling it isn't timed; each call still returns a copy. The length
        // must match the 1048576 the page checks for.
        static const std::string mib = std::string(1048576, 'm');
        cmd::bind<>(table, {"bench_mib"}, {}, [] {
            g_arrivals.note(g_arrivals.mib);
            return mib;
        });
        cmd::bind<>(table, {"bench_emit", cmd::Mode::async}, {}, [] {
            // Emits from a thread of its own, so the command returns at once and its reply doesn't
            // wait for 10,000 events. The page has registered its listener before it calls this.
            std::thread([] {
                for (int i = 0; i < 10000; ++i)
                    host_ptr->emit_event("bench-event", payload_200(i));
            }).detach();
            return true;
        });
    };
    options.on_ready = [](brackwen::app::DesktopHost& host) {
        host_ptr = &host;
        // The lambda runs long after on_ready has returned and holds the host by reference, so the
        // host must live until the result is in.
        wait_result(host.view_of("main"), [&host](std::string result) {
            std::printf("{\"side\":\"host\",\"result\":%s}\n", with_backend_clock(result).c_str());
            // Flushed before the window goes, so the result line is out whatever happens during
            // shutdown.
            std::fflush(stdout);
            gtk_widget_destroy(GTK_WIDGET(host.window_of("main")));
        });
    };
    return brackwen::app::run_desktop_app(std::move(options));
}

// The desktop host on the page shell the interface grew from, served from a
// Vite build beside the benchmark: the baseline of the workbench's start-up.
int run_foundation(std::string dir) {
    // No on_ready hook and no bench commands here: the shell is only loaded and shown, and nothing
    // in this function closes it.
    brackwen::app::HostOptions options;
    options.main_page = "brackwen://app/__foundation/index.html";
    options.extra_assets = [dir](std::string_view path) -> std::optional<brackwen::app::Asset> {
        constexpr std::string_view prefix = "/__foundation/";
        // Only paths under the prefix are served, and any path containing ".." is turned down,
        // even inside a file name. With dir "dist", "/__foundation/assets/a.js" reads
        // "dist/assets/a.js".
        if (path.substr(0, prefix.size()) != prefix || path.find("..") != std::string_view::npos)
            return std::nullopt;
        gchar* data = nullptr;
        gsize size = 0;
        const std::string file = dir + "/" + std::string(path.substr(prefix.size()));
        if (!g_file_get_contents(file.c_str(), &data, &size, nullptr)) return std::nullopt;
        // Built with the explicit size, so files holding zero bytes, such as images or fonts,
        // arrive whole.
        brackwen::app::Asset asset{std::string(data, size), brackwen::app::asset_content_type(path)};
        g_free(data);
        return asset;
    };
    return brackwen::app::run_desktop_app(std::move(options));
}

// --- the bare peer ------------------------------------------------------------

WebKitWebView* g_peer_view = nullptr;

// Sends a script and drops its result, as no completion callback is given. Call it on the GTK main
// thread only; the event thread below goes through g_idle_add for that reason.
void peer_eval(const std::string& script) {
    webkit_web_view_evaluate_javascript(g_peer_view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Answers the script's path with the script and every other path with the page.
void peer_scheme(WebKitURISchemeRequest* request, gpointer) {
    const std::string path = webkit_uri_scheme_request_get_path(request);
    std::string body, type = "text/html; charset=utf-8";
    if (path == "/__bench/run.js") {
        type = "text/javascript; charset=utf-8";
        // The peer's smallest possible bridge: each call gets the next id, its resolver waits in
        // `pending`, and __peerReply takes it out and resolves it. The paint observer is buffered,
        // so it also reports a first paint that came before it was set up. With "startup" in the
        // query the measurements are skipped.
        body = std::string(kBenchJs) + R"JS(
let next = 1; const pending = new Map(); const listeners = new Map();
window.__peerReply = (id, v) => { const r = pending.get(id); pending.delete(id); r(v); };
window.__peerEvent = (name, p) => { const f = listeners.get(name); if (f) f(p); };
const call = (c) => new Promise((r) => { const id = next++; pending.set(id, r);
  window.webkit.messageHandlers.peer.postMessage(JSON.stringify({ id, cmd: c })); });
const listen = (n, f) => { listeners.set(n, f); return () => listeners.delete(n); };
new PerformanceObserver((l) => { if (l.getEntries().some((e) => e.name === 'first-contentful-paint'))
  window.webkit.messageHandlers.peer.postMessage(JSON.stringify({ paint: true })); }).observe({ type: 'paint', buffered: true });
if (!location.search.includes('startup')) window.__benchResult = await window.__benchRun(call, listen);
)JS";
    } else {
        body = bench_page("peer");
    }
    // The memory stream doesn't copy its data, and WebKit may read it after this function has
    // returned. The text is therefore tied to the stream object and deleted along with it.
    auto* held = new std::string(std::move(body));
    GInputStream* stream =
        g_memory_input_stream_new_from_data(held->data(), static_cast<gssize>(held->size()), nullptr);
    g_object_set_data_full(G_OBJECT(stream), "body", held,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(held->size()), type.c_str());
    g_object_unref(stream);
}

void peer_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    const json m = json::parse(text, nullptr, false);
    g_free(text);
    if (m.contains("paint")) {
        if (g_getenv("BRACKWEN_STARTUP_TRACE"))
            std::fprintf(stderr, "[TRACE] first contentful paint after %.1f ms\n", since_start_ms());
        // Paint reports carry no id and expect no reply.
        return;
    }
    const auto id = m.value("id", 0);
    const std::string c = m.value("cmd", "");
    if (c == "bench_echo") {
        g_arrivals.note(g_arrivals.echo);
        peer_eval("__peerReply(" + std::to_string(id) + ", true)");
    } else if (c == "bench_mib") {
        g_arrivals.note(g_arrivals.mib);
        // Dumping as JSON adds the quotes that make the text a JavaScript string literal. This is
        // done once; each call still pays for joining and evaluating a script of over 1 MiB.
        static const std::string mib = json(std::string(1048576, 'm')).dump();
        peer_eval("__peerReply(" + std::to_string(id) + ", " + mib + ")");
    } else if (c == "bench_emit") {
        peer_eval("__peerReply(" + std::to_string(id) + ", true)");
        std::thread([] {
            for (int i = 0; i < 10000; ++i) {
                // WebKitGTK may be used only on the main thread, so the worker just queues
                // scripts. Idle sources of equal priority run in the order they were added, which
                // keeps seq ascending on the page. Each callback deletes its own script.
                auto* script = new std::string("__peerEvent('bench-event', " + payload_200(i) + ")");
                g_idle_add(
                    [](gpointer p) -> gboolean {
                        auto* s = static_cast<std::string*>(p);
                        peer_eval(*s);
                        delete s;
                        return G_SOURCE_REMOVE;
                    },
                    script);
            }
        }).detach();
    }
}

int run_peer(bool startup_only) {
    gtk_init(nullptr, nullptr);
    WebKitWebContext* ctx = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(ctx, "brackwen", peer_scheme, nullptr, nullptr);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Connected before the handler is registered, so that no message arrives unheard. The name
    // "peer" must be the same here, in the registration and in the page's messageHandlers.peer.
    g_signal_connect(ucm, "script-message-received::peer", G_CALLBACK(peer_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, "peer");
    // The context and the content manager can be set only at construction, hence g_object_new with
    // properties.
    g_peer_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 760);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_peer_view));
    // Closing the window ends gtk_main, so destroying it after the result is printed is also how
    // the benchmark run exits.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(g_peer_view, startup_only ? "brackwen://app/__bench/index.html?startup"
                                                       : "brackwen://app/__bench/index.html");
    gtk_widget_show_all(window);
    // In start-up mode the page never sets __benchResult, so there is nothing to poll for and the
    // program runs until its window is closed or it is ended from outside.
    if (!startup_only) {
        wait_result(g_peer_view, [window](std::string result) {
            std::printf("{\"side\":\"peer\",\"result\":%s}\n", with_backend_clock(result).c_str());
            std::fflush(stdout);
            gtk_widget_destroy(window);
        });
    }
    gtk_main();
    return 0;
}

}  // namespace

// Anything other than a complete peer, peer-startup or foundation-startup command runs the host
// side, including no argument at all.
int main(int argc, char** argv) {
    const std::string side = argc > 1 ? argv[1] : "host";
    if (side == "peer") return run_peer(false);
    if (side == "peer-startup") return run_peer(true);
    if (side == "foundation-startup" && argc > 2) return run_foundation(argv[2]);
    return run_host();
}
