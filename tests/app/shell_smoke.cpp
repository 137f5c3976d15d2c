// brackwen-shell-smoke: the real desktop host under a virtual display, with
// test pages of its own beside the embedded ones. It checks what must hold
// for the interface to run in WebKitGTK, saves a screenshot and exits 0 only
// when every check passed.
//
// usage: brackwen-shell-smoke verify <artifacts dir>
//        brackwen-shell-smoke storage-read <expected value>
//        brackwen-shell-smoke lifecycle <slot log file>
//        brackwen-shell-smoke restart <work dir> <value>
//        brackwen-shell-smoke ops <notification log>
//        brackwen-shell-smoke paste <text on the clipboard>
//        brackwen-shell-smoke settings-provider
//        brackwen-shell-smoke settings-avatar <picture file to write and choose>
//        brackwen-shell-smoke settings-paste <text on the clipboard>
//        brackwen-shell-smoke explorer <workspace> <artifacts dir> first|second
//        brackwen-shell-smoke harden <work dir>
//        brackwen-shell-smoke agent-render <workspace dir>
//        brackwen-shell-smoke agent-render-deep <workspace dir> [restart]
//        brackwen-shell-smoke agent-run
//        brackwen-shell-smoke panel <workspace dir>
//        brackwen-shell-smoke tabs <workspace> <artifacts dir> <page url>
//        brackwen-shell-smoke mindmap <workspace> <artifacts dir>
//        brackwen-shell-smoke pdf <workspace> <artifacts dir>
//        brackwen-shell-smoke previews <workspace> <artifacts dir>
//        brackwen-shell-smoke xlsx-window <workspace> <report json> texts|preview|engine [<package dir>]
//        brackwen-shell-smoke polish <workspace> <artifacts dir> <page url>
//        brackwen-shell-smoke profile <report json> set <locale> <theme> | read
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/asset_types.h"
#include "app/host.h"
#include "commands/shutdown.h"
#include "mock_provider/mock_provider.h"
#include "workspace/text_files.h"
#include "page_driver.h"
#include "smoke_modes.h"

// Last: Xlib defines macros (such as Status) that clash with names above.
#include <gdk/gdkx.h>

namespace {

using brackwen::app::Asset;
using brackwen::app::DesktopHost;
using brackwen::smoke::eval_json;
using brackwen::smoke::Geometry;
using brackwen::smoke::page_invoke;
using brackwen::smoke::poll;
using brackwen::smoke::spawn;
using brackwen::smoke::Steps;
using brackwen::smoke::x_geometry;
using nlohmann::json;

// Counts failed checks over the whole run. Most modes turn it into the exit code after
// run_desktop_app returns, 0 when it is still zero and 1 otherwise. It is a plain int, so check
// belongs in main-loop callbacks; the worker thread in run_verify emits events and leaves checking
// to the page's reply.
int g_failures = 0;
// Reports one expectation and keeps going, so a caller that cannot continue after a failure has to
// stop by itself, as PageDriver::wait does. The flush after every line keeps the report complete
// when stdout is a pipe and the process dies or is killed halfway.
void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) ++g_failures;
}

// The length is given explicitly because the module starts with a zero byte and holds more of
// them; built from the bare literal, the string would end at the first one and be empty. The 41
// has to change with the bytes. main.js calls the module's add(2, 3) and expects 5.
const std::string kWasmAdd = std::string(
    "\x00\x61\x73\x6d\x01\x00\x00\x00\x01\x07\x01\x60\x02\x7f\x7f\x01\x7f\x03\x02\x01\x00\x07\x07\x01\x03\x61"
    "\x64"
    "\x64\x00\x00\x0a\x09\x01\x07\x00\x20\x00\x20\x01\x6a\x0b",
    41);

// Filled by start_frame_server and left empty when the server cannot listen. run_verify appends
// "frame" with no separator, so the text is expected to end in a slash.
std::string g_frame_origin;  // http://127.0.0.1:<port>

// The test pages, in the shape Vite emits: a module entry with crossorigin,
// a dynamically imported chunk, a module worker and a wasm module.
std::optional<Asset> smoke_asset(std::string_view path) {
    // The inline script at the end is there to be refused: if it ran it would set __inlineRan, and
    // the inlineBlocked step would report false. The other script is an external module, which the
    // page's policy has to let through.
    static const std::string page = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8" /><title>smoke</title>
<script type="module" crossorigin src="/__smoke/main.js"></script>
<style>body{margin:0;background:#1d2433;color:#f0f0f0;font:20px sans-serif} #bar{height:120px;background:#40d2be}</style>
</head><body><div id="bar"></div><h1 id="h">Brackwen smoke 漢字</h1>
<script>window.__inlineRan = true;</script></body></html>)";
    // Each step stores its result under its name, and a throw becomes a "threw: ..." string, so
    // one broken feature does not stop the later ones. Order matters at the end: the smoke-burst
    // listener is registered before done turns true, because run_verify starts its 2000 events
    // once it sees done. An event that arrives out of turn clears inOrder but is still counted.
    static const std::string main_js = R"JS(
const results = {};
window.__smoke = { results, done: false };
const step = async (name, fn) => { try { results[name] = await fn(); } catch (e) { results[name] = 'threw: ' + (e && e.message || e); } };
await step('inlineBlocked', () => window.__inlineRan !== true);
await step('evalBlocked', () => { try { eval('1'); return false; } catch (e) { return e instanceof EvalError; } });
await step('secureContext', () => window.isSecureContext === true);
await step('origin', () => location.origin);
await step('dynamicImport', async () => (await import('/__smoke/chunk.js')).value === 42);
await step('moduleWorker', () => new Promise((resolve) => {
  const w = new Worker('/__smoke/worker.js', { type: 'module' });
  w.onmessage = (e) => resolve(e.data === 'worker:7');
  w.onerror = () => resolve(false);
  w.postMessage(7);
}));
await step('wasmStreaming', async () => {
  const { instance } = await WebAssembly.instantiateStreaming(fetch('/__smoke/add.wasm'));
  return instance.exports.add(2, 3) === 5;
});
await step('bridgeFrozen', () => Object.isFrozen(window.__BRACKWEN__) && window.__BRACKWEN__.label === 'main');
await step('noMainWorldHandler', () => typeof window.webkit === 'undefined' ||
  !window.webkit.messageHandlers || typeof window.webkit.messageHandlers.brackwen === 'undefined');
await step('roundTrip', async () => await window.__BRACKWEN__.invoke('is_portable_distribution'));
await step('notFound', async () => { try { await window.__BRACKWEN__.invoke('foo_bar_baz'); return 'resolved'; } catch (e) { return e; } });
await step('acl', async () => { try { await window.__BRACKWEN__.invoke('window.hide'); return 'resolved'; } catch (e) { return e; } });
await step('event', () => new Promise((resolve) => {
  const stop = window.__BRACKWEN__.listen('smoke-event', (e) => { stop(); resolve(e.payload); });
  window.__BRACKWEN__.invoke('event.emit', { event: 'smoke-event', payload: { n: 1, text: 'it\'s \\ "q"\n\r\u2028 \u2713' } });
}));
await step('frame', () => new Promise((resolve) => {
  window.addEventListener('message', (e) => resolve(e.data), { once: true });
  const f = document.createElement('iframe');
  f.src = window.__frameUrl;
  document.body.appendChild(f);
  setTimeout(() => resolve('no answer'), 5000);
}));
await step('storage', () => { localStorage.setItem('brackwen.smoke', window.__storageValue); return localStorage.getItem('brackwen.smoke'); });
let burst = { count: 0, inOrder: true };
window.__burst = burst;
window.__BRACKWEN__.listen('smoke-burst', (e) => {
  if (e.payload.seq !== burst.count) burst.inOrder = false;
  burst.count++;
});
window.__smoke.done = true;
)JS";
    // The dynamicImport step compares this export with 42, so the two numbers belong together.
    static const std::string chunk_js = "export const value = 42;\n";
    // Answers 7 with "worker:7", the exact text the moduleWorker step waits for.
    static const std::string worker_js = "self.onmessage = (e) => self.postMessage('worker:' + e.data);\n";
    // A small page that also serves the lifecycle, ops and restart modes, which need a window with
    // the bridge rather than the checks in main.js.
    static const std::string storage_page = R"(<!doctype html><html><head><meta charset="UTF-8" />
<script type="module" src="/__smoke/storage.js"></script></head><body>storage</body></html>)";
    // getItem gives null for a key that was not stored, so __stored moves from undefined to null
    // or a string once this module has run. The polls use undefined as the sign that the page is
    // not ready yet.
    static const std::string storage_js = "window.__stored = localStorage.getItem('brackwen.smoke');\n";
    // The table holds pointers to the static strings above and to kWasmAdd, so building it on
    // every call copies no page text. A new test page needs its string and an entry here.
    const std::pair<std::string_view, const std::string*> table[] = {
        {"/__smoke/index.html", &page},       {"/__smoke/main.js", &main_js},
        {"/__smoke/chunk.js", &chunk_js},     {"/__smoke/worker.js", &worker_js},
        {"/__smoke/add.wasm", &kWasmAdd},     {"/__smoke/storage.html", &storage_page},
        {"/__smoke/storage.js", &storage_js},
    };
    // The body is copied into the asset, and the content type is worked out from the requested
    // path. The type matters to the checks: browsers refuse module scripts without a JavaScript
    // type, and instantiateStreaming refuses anything but application/wasm.
    for (const auto& [p, body] : table) {
        if (p == path) return Asset{*body, brackwen::app::asset_content_type(path)};
    }
    // A path outside the table yields no asset, so this function answers for nothing but the test
    // pages.
    return std::nullopt;
}


// Closes a window as the window manager would, by feeding GTK a delete event, so the delete-event
// handlers run before the window is destroyed; gtk_widget_destroy would skip them. The event is
// handled before this returns, which run_lifecycle relies on when it reads its log right
// afterwards. The window must be realized, or it has no GdkWindow to name in the event.
void close_window(GtkWindow* w) {
    GdkEvent* ev = gdk_event_new(GDK_DELETE);
    // gdk_event_free drops a reference on the event's window. Without the extra g_object_ref it
    // would release one that belongs to the widget.
    ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(w))));
    ev->any.send_event = TRUE;
    gtk_main_do_event(ev);
    gdk_event_free(ev);
}

// Writes the visible part of the view to a PNG, checks that it is not one flat colour, then calls
// `then`. The work finishes in a callback after this function has returned, so path and
// continuation travel in a heap pair that the callback deletes. `then` also runs after a failed
// snapshot, so the caller's chain goes on.
void save_snapshot(WebKitWebView* view, std::string path, std::function<void()> then) {
    auto* ctx = new std::pair<std::string, std::function<void()>>(std::move(path), std::move(then));
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            auto* c = static_cast<std::pair<std::string, std::function<void()>>*>(data);
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &error);
            bool varied = false;
            // On failure the surface is null and `varied` stays false, so an error from WebKit
            // shows up as a failed screenshot check rather than as a separate message.
            if (surface) {
                cairo_surface_write_to_png(surface, c->first.c_str());
                // Cairo asks for a flush before the pixel memory of a surface is read directly;
                // drawing that is still pending might otherwise not be in the buffer.
                cairo_surface_flush(surface);
                const int w = cairo_image_surface_get_width(surface),
                          h = cairo_image_surface_get_height(surface);
                const int stride = cairo_image_surface_get_stride(surface);
                const unsigned char* data = cairo_image_surface_get_data(surface);
                // Despite its name, `first` follows the last colour seen, so `distinct` counts
                // changes between successive samples, not different colours. The samples A A B A
                // give 2. Every seventh pixel in each direction is enough, and the outer loop
                // stops early once three changes are found.
                std::uint32_t first = 0;
                int distinct = 0;
                for (int y = 0; y < h && distinct < 3; y += 7) {
                    for (int x = 0; x < w; x += 7) {
                        std::uint32_t px;
                        // Pixels are taken as four bytes each, and rows are found by the stride,
                        // since cairo may pad a row beyond width * 4. memcpy reads the value
                        // without assuming anything about the alignment of the byte pointer.
                        std::memcpy(&px, data + y * stride + x * 4, 4);
                        if (x == 0 && y == 0) first = px;
                        if (px != first) {
                            ++distinct;
                            first = px;
                        }
                    }
                }
                // Two changes are required, so a picture that switches colour once, such as two
                // flat bands one above the other, still counts as blank. Text on a background
                // passes easily.
                varied = distinct >= 2;
                cairo_surface_destroy(surface);
            }
            if (error) g_error_free(error);
            check(varied, "screenshot saved to " + c->first + " and not blank");
            // The continuation is stored inside the context, so the context may be deleted only
            // after the call has returned.
            c->second();
            delete c;
        },
        ctx);
}

// Serves one page from a second origin, to be loaded in an iframe by the smoke page. The server
// runs on the main context, so it answers once run_desktop_app is running the loop, and it is not
// released here because it has to last for the whole run.
void start_frame_server() {
    SoupServer* server = soup_server_new(nullptr, nullptr);
    // The null path makes this the handler for every path, so the "frame" that run_verify appends
    // to the address needs no route of its own.
    soup_server_add_handler(
        server, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
            // The array is static because SOUP_MEMORY_STATIC makes libsoup keep the pointer
            // instead of copying the bytes. The page posts what it can see of the web view's
            // handler and of the bridge to its parent, where the frame step picks it up.
            static const char body[] = R"(<!doctype html><script>
parent.postMessage({ webkit: typeof window.webkit === 'undefined' ? 'none' :
  (window.webkit.messageHandlers && typeof window.webkit.messageHandlers.brackwen !== 'undefined' ? 'handler' : 'no handler'),
  bridge: typeof window.__BRACKWEN__ }, '*');
</script>)";
            soup_server_message_set_status(msg, 200, nullptr);
            // sizeof counts the terminating zero of the literal, which is not part of the page,
            // hence the minus one.
            soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, body, sizeof body - 1);
        },
        nullptr, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system choose a free port, so parallel runs do not collide. When listening
    // fails the check is recorded and the rest of the run still goes on, with an empty
    // g_frame_origin.
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        check(false, "frame server listens");
        return;
    }
    // The port chosen by the system is known only now, so the origin is read back from the server.
    // The list and the URIs in it belong to the caller, hence the full free after the text has
    // been copied.
    GSList* uris = soup_server_get_uris(server);
    char* s = g_uri_to_string(static_cast<GUri*>(uris->data));
    g_frame_origin = s;
    g_free(s);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

// Runs one long chain of callbacks: reload the smoke page with its values, check its results, send
// the burst of events, save the screenshot, load the embedded interface and close the window. Each
// link starts the next from inside its own callback, so the order holds without any waiting here.
// run_desktop_app returns when the app has ended, and the exit code is computed after that.
int run_verify(const std::string& artifacts, const std::string& storage_value) {
    start_frame_server();
    brackwen::app::HostOptions options;
    options.main_page = "brackwen://app/__smoke/index.html";
    options.extra_assets = smoke_asset;
    options.on_ready = [=](DesktopHost& host) {
        WebKitWebView* view = host.view_of("main");
        // A raw pointer, because the lambdas below copy what they capture and run after on_ready
        // has returned. The host has to exist until run_desktop_app returns.
        DesktopHost* h = &host;
        // Values the page reads: set before its module runs.
        const std::string setup = "window.__frameUrl = " + json(g_frame_origin + "frame").dump() +
                                  "; window.__storageValue = " + json(storage_value).dump() + ";";
        // The values are written with json::dump, which quotes and escapes them into valid
        // JavaScript literals. The script goes into the top frame only, so the remote iframe gets
        // nothing from it, and at document start, ahead of the deferred module that reads the
        // values.
        WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
        WebKitUserScript* script =
            webkit_user_script_new(setup.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
        // The first load of the page began before the script was added and may have run without
        // the values. The reload makes the page start again with them in place.
        webkit_web_view_reload(view);

        // The expression gives null until done is set, and null means "ask again". Judging by the
        // driver's note that 1200 tries take about two minutes, 300 tries are roughly half a
        // minute; after that the callback gets null.
        poll(view, "window.__smoke && window.__smoke.done ? window.__smoke.results : null", 300, [=](json r) {
            check(!r.is_null(), "the smoke page ran: " + r.dump());
            // Without results nothing further can be compared, so the loop is stopped directly
            // instead of going through the rest of the chain. The check above has already recorded
            // the failure.
            if (r.is_null()) {
                gtk_main_quit();
                return;
            }
            // These steps have to be exactly true. A step that threw holds a string and an absent
            // one falls back to false, so both fail the comparison.
            for (const char* key : {"inlineBlocked", "evalBlocked", "secureContext", "dynamicImport",
                                    "moduleWorker", "wasmStreaming", "bridgeFrozen", "noMainWorldHandler"}) {
                check(r.value(key, json(false)) == json(true), key);
            }
            check(r.value("origin", json()) == "brackwen://app",
                  "'self' is brackwen://app: " + r["origin"].dump());
            check(r.value("roundTrip", json()) == json(false), "round trip is_portable_distribution");
            // The page's catch returns the rejection value itself, so this compares the error text
            // word for word; a command that resolved would give "resolved" instead. The next check
            // does the same for a command that exists but is not permitted.
            check(r.value("notFound", json()) == "Command foo_bar_baz not found", "unknown command text");
            check(r.value("acl", json()) == "Command window.hide not allowed by ACL", "ACL text");
            // The payload collects characters that break when text is pasted into a script
            // carelessly: both kinds of quote, a backslash, line breaks, U+2028, which older
            // JavaScript treats as a line end inside a string, and a character outside ASCII. The
            // expected value spells the last two as UTF-8 bytes.
            check(r.value("event", json()) ==
                      json{{"n", 1}, {"text", "it's \\ \"q\"\n\r\xE2\x80\xA8 \xE2\x9C\x93"}},
                  "one event reached the page, its text unchanged");
            // Stricter than the noMainWorldHandler step, which also accepts a window.webkit
            // without the handler: in the frame window.webkit itself has to be absent.
            check(r.value("frame", json()) == json{{"webkit", "none"}, {"bridge", "undefined"}},
                  "a remote frame sees no handler and no bridge: " + r["frame"].dump());
            check(r.value("storage", json()) == storage_value, "local storage written");

            // 2000 events from a worker thread arrive in order.
            std::thread([h] {
                // The sequence number starts at 0 and the page compares it with its count before
                // adding one, so the first event must carry 0. If number 5 came while the count
                // was 4, inOrder would turn false for good.
                for (int i = 0; i < 2000; ++i)
                    h->emit_event("smoke-burst", json{{"seq", i}}.dump());
            }).detach();
            // The count has to be read as exactly 2000, so lost events end in a null after the
            // tries run out, and the check below fails with it.
            poll(view, "window.__burst && window.__burst.count === 2000 ? window.__burst : null", 200,
                 [=](json b) {
                     // The null test has to come first: json::value throws on anything that is not
                     // an object.
                     check(!b.is_null() && b.value("inOrder", false),
                           "2000 worker-thread events in order: " + b.dump());
                     save_snapshot(view, artifacts + "/shell-smoke.png", [=] {
                         // The embedded interface itself loads under the policy.
                         webkit_web_view_load_uri(view, "brackwen://app/index.html");
                         // Loading has only been requested, so early polls may still reach the
                         // smoke page. Asking for the pathname as well as a complete document
                         // keeps that page from answering for the embedded one.
                         poll(view,
                              "location.pathname === '/index.html' && document.readyState === 'complete' ? "
                              "{meta: !!document.querySelector('meta[http-equiv="
                              "\"Content-Security-Policy\"]'), root: !!document.getElementById('root'), "
                              "bridge: typeof "
                              "window.__BRACKWEN__} : null",
                              100, [=](json page) {
                                  check(page.value("meta", false) && page.value("root", false) &&
                                            page.value("bridge", "") == "object",
                                        "embedded index.html loads with its policy and the bridge: " +
                                            page.dump());
                                  // This ends the app and lets run_desktop_app return.
                                  close_window(h->window_of("main"));
                              });
                     });
                 });
        });
    };
    brackwen::app::run_desktop_app(std::move(options));
    return g_failures == 0 ? 0 : 1;
}

// The second half of the storage check, meant for a new process: it reads the key that verify
// wrote. The value is wrapped as {v: ...} because a key that is not there gives null, which the
// poll would take for "not ready yet"; wrapped, it reaches the check and fails there.
int run_storage_read(const std::string& expected) {
    brackwen::app::HostOptions options;
    options.main_page = "brackwen://app/__smoke/storage.html";
    options.extra_assets = smoke_asset;
    options.on_ready = [=](DesktopHost& host) {
        poll(host.view_of("main"), "window.__stored === undefined ? null : {v: window.__stored}", 100,
             [&host, expected](json v) {
                 check(v.value("v", json()) == expected, "local storage survived the restart: " + v.dump());
                 close_window(host.window_of("main"));
             });
    };
    brackwen::app::run_desktop_app(std::move(options));
    return g_failures == 0 ? 0 : 1;
}

// Shutdown slots: the log records each step as it runs.
int run_lifecycle(const std::string& log_path) {
    // Static, so that the shutdown steps and the captureless timer callbacks can reach them
    // without a context pointer, and so that the log is still there for the final comparison once
    // the app has ended.
    static std::mutex mutex;
    static std::vector<std::string> log;
    using brackwen::commands::ShutdownStep;
    for (auto [step, name] : {std::pair{ShutdownStep::cancel_generations, "cancel"},
                              std::pair{ShutdownStep::kill_terminal_sessions, "kill"},
                              std::pair{ShutdownStep::stop_workspace_watcher, "stop"}}) {
        // `name = name` copies the structured binding into a capture of its own, since C++17 does
        // not allow a structured binding to be captured directly.
        brackwen::commands::set_shutdown_step(step, [name = name] {
            std::lock_guard lock(mutex);
            log.push_back(name);
        });
    }
    brackwen::app::HostOptions options;
    options.main_page = "brackwen://app/__smoke/storage.html";
    options.extra_assets = smoke_asset;
    options.on_ready = [](DesktopHost& host) {
        // Two more windows with different parts: "main2" shows that closing just any window runs
        // no step, and "completion-toast" keeps the app alive after "main" is gone.
        host.open_window("main2", "brackwen://app/__smoke/storage.html", 400, 300);
        host.open_window("completion-toast", "brackwen://app/__smoke/storage.html", 300, 120);
        // One and a half seconds for the windows to come up before the first is closed;
        // close_window needs them realized.
        g_timeout_add(
            1500,
            [](gpointer p) -> gboolean {
                auto& h = *static_cast<DesktopHost*>(p);
                close_window(h.window_of("main2"));
                {
                    // The lock is held inside this block only. Closing "main" below runs the steps
                    // on the same thread, and each of them locks the same non-recursive mutex, so
                    // keeping it across close_window would deadlock.
                    std::lock_guard lock(mutex);
                    check(log.empty(), "closing \"main2\" runs no shutdown step");
                }
                close_window(h.window_of("main"));
                {
                    std::lock_guard lock(mutex);
                    // Six entries are two runs of three steps, one when the close is accepted and
                    // one when the window is destroyed. Both must be in the log by the time
                    // close_window returns, which is why nothing is waited for here.
                    check(log.size() == 6,
                          "closing \"main\" runs the steps at close and at destruction at once");
                }
                check(h.window_of("completion-toast") != nullptr, "the other window stays open");
                // The last window is closed from a separate timer half a second later, so the
                // process visibly outlives "main" before it ends. The host pointer is handed on as
                // the data of the new timer.
                g_timeout_add(
                    500,
                    [](gpointer q) -> gboolean {
                        close_window(static_cast<DesktopHost*>(q)->window_of("completion-toast"));
                        return G_SOURCE_REMOVE;
                    },
                    p);
                return G_SOURCE_REMOVE;
            },
            &host);
    };
    brackwen::app::run_desktop_app(std::move(options));
    // Three runs of cancel, kill, stop: two from closing "main", already checked above, and a
    // third that must have happened by the time run_desktop_app returns. The comparison covers
    // order as well as number, so swapped steps fail too.
    const std::vector<std::string> want = {"cancel", "kill",   "stop", "cancel", "kill",
                                           "stop",   "cancel", "kill", "stop"};
    check(log == want, "the process ended with the last window after three ordered runs");
    // The log is written even when the comparison failed, so the caller can see what actually ran.
    std::ofstream(log_path) << json(log).dump() << "\n";
    return g_failures == 0 ? 0 : 1;
}

// --- window operations, dialogs and notifications under a window manager ---


void shell(const std::string& command) {
    // Returns at once and ignores errors, so a command that cannot start shows up later as a check
    // that fails. GLib splits the line into arguments but starts no shell, which is why callers
    // that need loops or several commands wrap them in sh -c.
    g_spawn_command_line_async(command.c_str(), nullptr);
}

// Answers the "Open" dialog by typing `keys` into it, again until it is gone:
// on a loaded machine keys sent while the dialog is still being built can be
// lost. Bounded, so that nothing outlives the test.
void answer_open_dialog(const std::string& keys) {
    // Has to be called before the dialog is requested: it runs beside the app and waits up to 60
    // seconds per attempt for the window to appear. After typing it looks ten times, half a second
    // apart, whether the dialog has gone, and types again if not, for ten attempts at most. `keys`
    // lands inside single quotes, so it must not contain one itself.
    shell(
        "sh -c 'for attempt in 1 2 3 4 5 6 7 8 9 10; do "
        "w=$(timeout 60 xdotool search --sync --onlyvisible --name \"^Open$\" | head -1); [ -n \"$w\" ] || "
        "exit 0; "
        "sleep 1; xdotool windowactivate --sync $w; " +
        keys +
        "; for i in 1 2 3 4 5 6 7 8 9 10; do xdotool search --onlyvisible --name \"^Open$\" >/dev/null || "
        "exit 0; "
        "sleep 0.5; done; done'");
}

// Calls window commands from the page and compares the outcome with the window's real geometry,
// then answers two file dialogs and sends a notification. It needs a window manager and xdotool on
// the display. With an empty `notify_log` the notification part is skipped.
int run_ops(const std::string& notify_log) {
    // Static because the steps run from callbacks long after on_ready has returned. Lambdas use a
    // static without capturing it, so the finish function and the list refer to the same object.
    static Steps steps;
    brackwen::app::HostOptions options;
    options.main_page = "brackwen://app/__smoke/storage.html";
    options.extra_assets = smoke_asset;
    options.on_ready = [notify_log](DesktopHost& host) {
        DesktopHost* h = &host;
        WebKitWebView* view = host.view_of("main");
        GtkWindow* w = host.window_of("main");
        // The replies of page_invoke are read here as objects with an `ok` flag and, where the
        // command returns something, a `v`. Testing for an object first turns any other reply into
        // a failed check instead of an exception.
        auto expect_ok = [](const json& r, const std::string& what) {
            check(r.is_object() && r.value("ok", false), what + ": " + r.dump());
        };
        steps.list = {
            [=](auto next) {
                poll(view, "typeof window.__BRACKWEN__ === 'object' ? true : null", 100,
                     [=](json) { next(); });
            },
            [=](auto next) {
                page_invoke(view, "window.set_size", {{"width", 1100}, {"height", 700}}, [=](json r) {
                    expect_ok(r, "window.set_size");
                    next();
                });
            },
            [=](auto next) {
                // The size is checked in the step after the one that set it, and from the window's
                // geometry rather than from the command's reply, so a command that reports success
                // without effect is caught.
                const Geometry g = x_geometry(w);
                check(g.width == 1100 && g.height == 700,
                      "size is 1100x700: " + std::to_string(g.width) + "x" + std::to_string(g.height));
                page_invoke(view, "window.set_position", {{"x", 50}, {"y", 60}}, [=](json r) {
                    expect_ok(r, "window.set_position");
                    next();
                });
            },
            [=](auto next) {
                const Geometry g = x_geometry(w);
                check(g.x == 50 && g.y == 60,
                      "position is 50,60: " + std::to_string(g.x) + "," + std::to_string(g.y));
                page_invoke(view, "window.maximize", json::object(), [=](json r) {
                    expect_ok(r, "window.maximize");
                    next();
                });
            },
            [=](auto next) {
                page_invoke(view, "window.is_maximized", json::object(), [=](json r) {
                    const Geometry g = x_geometry(w);
                    // Wider than the 1100 set before by a clear margin, which assumes a display of
                    // at least 1500 pixels. The toggle that follows has to bring back 1100
                    // exactly.
                    check(r.value("v", json()) == true && g.width >= 1500,
                          "maximized: " + r.dump() + " width " + std::to_string(g.width));
                    page_invoke(view, "window.toggle_maximize", json::object(), [=](json) { next(); });
                });
            },
            [=](auto next) {
                page_invoke(view, "window.is_maximized", json::object(), [=](json r) {
                    const Geometry g = x_geometry(w);
                    check(r.value("v", json()) == false && g.width == 1100,
                          "toggled back: " + r.dump() + " width " + std::to_string(g.width));
                    // A title-bar drag: the page starts the move on mouse down.
                    eval_json(view,
                              "(document.addEventListener('mousedown', () => "
                              "window.__BRACKWEN__.invoke('window.start_dragging')), 0)",
                              [=](std::string) { next(); });
                });
            },
            [=](auto next) {
                const Geometry g = x_geometry(w);
                const std::string at = std::to_string(g.x + 300) + " " + std::to_string(g.y + 20);
                // The pointer is driven from another process because the main loop has to stay
                // free: the press travels to the page, which asks the host to start the move, and
                // the window manager takes over from there. The pauses between the movements give
                // that chain time while the button is held.
                shell("sh -c 'xdotool mousemove " + at +
                      " mousedown 1 sleep 0.5 mousemove_relative --sync 120 80 sleep 0.3 mousemove_relative "
                      "--sync "
                      "10 10 sleep 0.3 mouseup 1'");
                // Wait for the move rather than for a fixed time: the window
                // manager may be slow on a loaded machine.
                auto* tries = new int(0);
                // The timer owns the std::function and releases it through the destroy notify,
                // which runs after the callback has returned REMOVE. So next() may be called from
                // inside the function without pulling it away underneath.
                g_timeout_add_full(
                    G_PRIORITY_DEFAULT, 250,
                    [](gpointer p) -> gboolean {
                        return (*static_cast<std::function<bool()>*>(p))() ? G_SOURCE_CONTINUE
                                                                           : G_SOURCE_REMOVE;
                    },
                    new std::function<bool()>([=] {
                        const Geometry moved = x_geometry(w);
                        // The pointer travels 130 by 90 pixels in all, while 100 by 60 is enough
                        // to pass, because the movement made before the window manager takes over
                        // may not move the window.
                        const bool far = moved.x - g.x >= 100 && moved.y - g.y >= 60;
                        // The counter goes up only while the window has not moved far enough. With
                        // 250 ms between tries, 240 tries are one minute, after which the check
                        // fails and the steps still go on.
                        if (!far && ++*tries < 240) return true;
                        check(far, "dragged by the pointer: from " + std::to_string(g.x) + "," +
                                       std::to_string(g.y) + " to " + std::to_string(moved.x) + "," +
                                       std::to_string(moved.y));
                        delete tries;
                        next();
                        return false;
                    }),
                    [](gpointer p) { delete static_cast<std::function<bool()>*>(p); });
            },
            [=](auto next) {
                // dialog.open answered by typing a path.
                answer_open_dialog(
                    "xdotool key ctrl+l; sleep 0.5; xdotool key ctrl+a; xdotool type --delay 20 "
                    "/etc/hostname; sleep 0.5; xdotool key Return");
                // The reply comes once the dialog has closed, so the answering script had to be
                // started first. Ctrl+L opens the location entry of the GTK file chooser and
                // Ctrl+A selects what is in it, so a second attempt replaces a half-typed path.
                // The machine needs a file /etc/hostname.
                page_invoke(view, "dialog.open", json::object(), [=](json r) {
                    check(r.value("v", json()) == "/etc/hostname",
                          "dialog.open answered by a typed path: " + r.dump());
                    next();
                });
            },
            [=](auto next) {
                answer_open_dialog("xdotool key Escape");
                page_invoke(view, "dialog.open", json::object(), [=](json r) {
                    // A cancelled dialog has to answer ok with an explicit null. The fallback of 1
                    // makes a reply without `v` fail, where a null fallback would have passed it
                    // as a cancel.
                    check(r.value("ok", false) && r.value("v", json(1)) == nullptr,
                          "dialog.open cancelled: " + r.dump());
                    next();
                });
            },
            [=](auto next) {
                // Without a log to compare with there is nothing to check, so the step hands over
                // at once.
                if (notify_log.empty()) return next();
                page_invoke(view, "notification.notify",
                            {{"title", "Run finished"}, {"body", "All 3 checks passed"}, {"sound", true}},
                            [=](json r) {
                                expect_ok(r, "notification.notify");
                                next();
                            });
            },
        };
        steps.finish = [=] {
            if (!notify_log.empty()) {
                gchar* log = nullptr;
                // When the file cannot be read `log` stays null and the text is empty, so the
                // check below fails with its usual message. It is read at the very end, after the
                // other steps.
                g_file_get_contents(notify_log.c_str(), &log, nullptr, nullptr);
                const std::string text = log ? log : "";
                g_free(log);
                check(text.find("Run finished") != std::string::npos &&
                          text.find("All 3 checks passed") != std::string::npos,
                      "the notification daemon got title and body");
            }
            close_window(h->window_of("main"));
        };
        steps.run();
    };
    brackwen::app::run_desktop_app(std::move(options));
    return g_failures == 0 ? 0 : 1;
}

// --- the workbench page, driven as a user would ---

// Lookups the scripts below share: a button by its accessible name, a
// settings field by its label, a card or dialog by its label.
const char* const kPageHelpers = R"JS(
const $name = (e) => (e.getAttribute('aria-label') || e.textContent || '').trim();
const $button = (root, text) => root && [...root.querySelectorAll('button, [role=menuitem]')].find((b) => $name(b) === text) || null;
const $field = (root, label) => {
  if (!root) return null;
  const l = [...root.querySelectorAll('label')].find((l) => {
    const s = l.querySelector('.settings-field-label');
    return s && s.textContent.trim() === label;
  });
  return l ? l.querySelector('input, textarea') : null;
};
const $region = (name) => document.querySelector('section[aria-label=' + JSON.stringify(name) + ']');
const $dialog = (name) => document.querySelector('[role=dialog][aria-label=' + JSON.stringify(name) + ']');
const $panel = () => document.querySelector('.settings-panel');
)JS";

// Wraps an expression in a function together with the helpers, so that their const names live in
// that function and the same page can be asked again and again without redeclaring them. Only an
// expression fits; callers that need statements pass a function they call on the spot. The helpers
// return null when nothing matches, which the polls read as "not yet".
std::string page_expr(const std::string& expr) {
    return std::string("(() => {") + kPageHelpers + " return (" + expr + "); })()";
}

// Drives the embedded page in the real window: reads and clicks through
// scripts, moves the pointer and types with xdotool. A failed step ends the
// run (the window closes), so one failure is reported once.
struct PageDriver {
    // The driver is three plain pointers and owns none of them, so copying it into callbacks is
    // cheap. The modes keep their Steps in a static for this reason.
    WebKitWebView* view;
    GtkWindow* window;
    Steps* steps;

    // Goes straight to the finish function and calls no next step, so the remaining steps are left
    // out.
    void fail() const { steps->finish(); }

    // Waits until `expr` gives something other than null (about two minutes
    // at most), checks that it did, and hands the value on.
    void wait(const std::string& what, const std::string& expr, std::function<void(json)> then) const {
        // A copy rather than `this`: the driver may have been a local of the caller or a captured
        // copy that is gone by the time the poll answers.
        const PageDriver self = *this;
        poll(view, page_expr(expr), 1200, [self, what, then](json v) {
            check(!v.is_null(), what + (v.is_null() ? "" : ": " + v.dump()));
            if (v.is_null()) return self.fail();
            then(v);
        });
    }
    // For callers that do not need the value. Which overload is chosen depends on what the
    // callable accepts: one without parameters cannot be called with a json, so it lands here.
    void wait(const std::string& what, const std::string& expr, std::function<void()> next) const {
        wait(what, expr, [next](json) { next(); });
    }

    // Clicks the element once it exists and is enabled, from a script.
    void click(const std::string& what, const std::string& element, std::function<void()> next) const {
        // The click happens inside the poll's expression. While the element is absent or disabled
        // the answer is null and the poll asks again; the first time it is ready it is clicked and
        // true ends the poll. e.click() works on covered elements too and is no real user gesture,
        // so use pointer where either matters.
        wait(what,
             "(() => { const e = " + element +
                 "; if (!e || e.disabled) return null; e.click(); return true; })()",
             next);
    }

    // Clicks the element with the real pointer (`button` 1 or 3).
    void pointer(const std::string& what, const std::string& element, int button,
                 std::function<void()> next) const {
        const PageDriver self = *this;
        // Scrolls the element to the middle of the view first, since its position has to be on the
        // screen to be hit, and then reports the centre of its rectangle in CSS pixels.
        poll(
            view,
            page_expr(
                "(() => { const e = " + element +
                "; if (!e || e.disabled) return null; e.scrollIntoView({block: 'center'});"
                " const r = e.getBoundingClientRect(); return {x: r.x + r.width / 2, y: r.y + r.height / 2}; })()"),
            1200, [self, what, button, next](json at) {
                check(at.is_object(), what + " is on screen");
                if (!at.is_object()) return self.fail();
                const Geometry g = x_geometry(self.window);
                const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(self.window));
                // CSS pixels are scaled to device pixels and added to the window's corner, taking
                // the page to begin at that corner. With the window at 50,60, a scale of 2 and a
                // centre of 20.5,10, the pointer goes to 91,80.
                const int x = g.x + static_cast<int>(at["x"].get<double>() * scale);
                const int y = g.y + static_cast<int>(at["y"].get<double>() * scale);
                // Started as an argument list without a shell. Nothing waits for the click to
                // arrive: next() runs straight away, so the following step has to wait for the
                // effect in the page.
                spawn({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click",
                       std::to_string(button)});
                next();
            });
    }

    // Focuses the field, selects its text and types `text` over it with the
    // keyboard; done when the field holds exactly `text`.
    void type(const std::string& what, const std::string& element, const std::string& text,
              std::function<void()> next) const {
        const PageDriver self = *this;
        // Selecting the old text makes the first typed key replace it. The answer is true only
        // once the element really is the active one; until then focus is tried again.
        wait(
            what + " has the focus",
            "(() => { const e = " + element +
                "; if (!e) return null; e.focus(); e.select(); return document.activeElement === e ? true : null; })()",
            [self, what, element, text, next] {
                // Keyboard input goes to the active X window, so focus inside the page is not
                // enough and the window has to be activated by its id first.
                const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(self.window)));
                // The id and the text are passed as $0 and $1 instead of being put into the
                // command, so quotes or dollar signs in the text reach xdotool unchanged. The --
                // keeps a text that begins with a dash from being read as an option.
                spawn({"sh", "-c", "xdotool windowactivate --sync \"$0\"; xdotool type --delay 15 -- \"$1\"",
                       std::to_string(xid), text});
                // The typing runs beside the app, so this waits until the field holds the whole
                // text. A lost or doubled key never gives an equal value, and the wait then fails
                // after its last try.
                self.wait(what + " typed",
                          "(() => { const e = " + element + "; return e && e.value === " + json(text).dump() +
                              " ? true : null; })()",
                          next);
            });
    }
};

// Loads the workbench in English: the locale is stored and the page loaded
// again before any check reads a text.
void open_workbench_in_english(const PageDriver& page, std::function<void()> next) {
    page.wait("the workbench is up",
              "document.querySelector('header.topbar') && window.__BRACKWEN__ ? true : null", [page, next] {
                  // __leaving is set on the old document and vanishes with it. The reload takes a
                  // while, and without the mark the next wait could be satisfied by the old page,
                  // which already has a top bar.
                  eval_json(page.view,
                            "(localStorage.setItem('brackwen.locale', 'en-US'), window.__leaving = true, "
                            "location.reload(), 0)",
                            [page, next](std::string) {
                                // Finding a button named "Settings" proves that the stored locale
                                // was used, and the steps that follow look elements up by their
                                // English names.
                                page.wait("the workbench is up again in English",
                                          "!window.__leaving && document.querySelector('header.topbar') && "
                                          "$button(document, 'Settings') ? true : null",
                                          next);
                            });
              });
}

// The settings panel opened by the pointer from the top bar's button.
void open_settings_from_top_bar(const PageDriver& page, std::function<void()> next) {
    page.pointer(
        "the top bar's settings button", "document.querySelector('.topbar-settings')", 1, [page, next] {
            // The click was only sent, so the section's pressed state is awaited; steps that look
            // inside $panel() can then count on it being there.
            page.wait("the settings panel opened from the top bar, on its IDE section",
                      "(() => { const p = $panel(); const b = $button(p, 'IDE Settings');"
                      " return p && b && b.getAttribute('aria-pressed') === 'true' ? true : null; })()",
                      next);
        });
}

std::string user_file(const std::string& name) {
    // The caller has to set BRACKWEN_HOME to the home the app itself uses. When it is unset the
    // path starts at /config, away from any user's files.
    const char* home = std::getenv("BRACKWEN_HOME");
    return std::string(home ? home : "") + "/config/" + name;
}

// Gives null for a file that cannot be read and also for one that is not valid JSON: the third
// argument of parse turns exceptions off, and the discarded value it returns instead is replaced
// by null. Callers therefore test is_object before they look inside.
json read_json_file(const std::string& path) {
    gchar* text = nullptr;
    if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) return nullptr;
    json value = json::parse(text, nullptr, false);
    g_free(text);
    return value.is_discarded() ? json(nullptr) : value;
}

// Edit, Paste in the real workbench: an input in the agent pane gets the
// focus, the pointer opens the Edit menu and picks Paste, and the clipboard's
// text (put there by the caller) must arrive in the input.
int run_paste(const std::string& expected) {
    static Steps steps;
    brackwen::app::HostOptions options;
    options.on_ready = [expected](DesktopHost& host) {
        DesktopHost* h = &host;
        WebKitWebView* view = host.view_of("main");
        GtkWindow* w = host.window_of("main");
        const PageDriver page{view, w, &steps};
        // This mode does not switch the locale, so the menu and its item are looked up in both
        // languages.
        const std::string menu_trigger =
            "[...document.querySelectorAll('.topbar-menu .menu-trigger')].find((b) => ['Edit', "
            "'编辑'].includes(b.textContent.trim()))";
        const std::string paste_item =
            "[...document.querySelectorAll('.menu-dropdown [role=menuitem]')].find((b) => "
            "/^(Paste|粘贴)/.test(b.textContent.trim()))";
        steps.list = {
            [=](auto next) {
                // The input and its event log are created on the first try that finds the pane,
                // and later tries reuse them, so the listeners are registered once. Focus is
                // requested on every try because the workbench may take it away while it is still
                // starting. The listeners use the capture phase, so they also see events that a
                // handler further down stops.
                poll(
                    view,
                    "(() => { const pane = document.querySelector('.ai-pane');"
                    " if (!pane || typeof window.__BRACKWEN__ !== 'object') return null;"
                    " let input = document.getElementById('paste-target');"
                    " if (!input) { input = document.createElement('input'); input.id = 'paste-target';"
                    " pane.appendChild(input);"
                    // What happened, for the failure message.
                    " const log = window.__pasteLog = [];"
                    " const name = (t) => t && t.nodeType === 1 ? t.tagName.toLowerCase() + (t.id ? '#' + t.id :"
                    " '') + (t.className && typeof t.className === 'string' ? '.' + t.className.split(' ')[0] :"
                    " '') + (t.textContent ? ' [' + t.textContent.trim().slice(0, 12) + ']' : '') : String(t);"
                    " for (const type of ['focusin', 'mousedown', 'click', 'paste', 'input'])"
                    " document.addEventListener(type, (e) => log.push(type + ' ' + name(e.target) + ' @' +"
                    " Math.round(performance.now())), true);"
                    " window.addEventListener('blur', () => log.push('window blur'));"
                    " window.addEventListener('focus', () => log.push('window focus')); }"
                    " input.focus(); return document.activeElement === input ? true : null; })()",
                    1200, [=](json ok) {
                        check(ok == json(true), "an input in the workbench has the focus");
                        next();
                    });
            },
            [=](auto next) { page.pointer("the Edit menu", menu_trigger, 1, next); },
            [=](auto next) { page.pointer("Edit, Paste", paste_item, 1, next); },
            [=](auto next) {
                // Compares the whole value, so a text that arrives in part or twice does not
                // count.
                poll(view,
                     "document.getElementById('paste-target').value === " + json(expected).dump() +
                         " ? true : null",
                     1200, [=](json ok) {
                         // The state is fetched after success and failure alike. On failure the
                         // message carries the focused element and the event log, which tell
                         // whether the menu took the focus or the paste event never came.
                         eval_json(view,
                                   "({value: document.getElementById('paste-target').value, active: "
                                   "document.activeElement && document.activeElement.outerHTML.slice(0, 80), "
                                   "hasFocus: document.hasFocus(), log: window.__pasteLog})",
                                   [=](std::string v) {
                                       // An empty answer is replaced by "null" and parsing runs
                                       // without exceptions, so a page that does not reply still
                                       // leads to a readable message.
                                       const json seen = json::parse(v.empty() ? "null" : v, nullptr, false);
                                       check(ok == json(true),
                                             "Edit, Paste inserted the clipboard's text: " +
                                                 (ok == json(true) && seen.is_object() ? seen["value"].dump()
                                                                                       : seen.dump()));
                                       next();
                                   });
                     });
            },
        };
        steps.finish = [=] { close_window(h->window_of("main")); };
        steps.run();
    };
    brackwen::app::run_desktop_app(std::move(options));
    return g_failures == 0 ? 0 : 1;
}

// The settings panel from the top bar, then a provider on the loopback mock
// provider: added, its models fetched and imported, one tested ("OK") and
// the whole settings saved to providers.json.
int run_settings_provider() {
    static Steps steps;
    // Static so that it serves requests for as long as the app runs and can still be asked for
    // them in the last step. Its answers are queued before the app starts, one for the model list
    // and one for the chat that the model test makes.
    static brackwen::testing::mock::MockProvider mock;
    using brackwen::testing::mock::RawAction;
    using brackwen::testing::mock::Route;
    using brackwen::testing::mock::TurnScript;
    RawAction models;
    models.pieces.push_back({R"({"object":"list","data":[{"id":"smoke-alpha"},{"id":"smoke-beta"}]})"});
    mock.enqueue(Route::Models, models);
    TurnScript answer;
    answer.text = {"OK"};
    mock.enqueue(Route::Chat, answer);
    // The address is known only once the mock exists, and it is typed into the settings like any
    // other, so the app treats the mock as an ordinary provider.
    const std::string base_url = mock.base_url();

    brackwen::app::HostOptions options;
    options.on_ready = [base_url](DesktopHost& host) {
        DesktopHost* h = &host;
        const PageDriver page{host.view_of("main"), host.window_of("main"), &steps};
        // A script fragment and not an element: it is looked up anew in every step, so it survives
        // the interface rebuilding the card.
        const std::string card = "$region('Provider 2')";
        steps.list = {
            [=](auto next) { open_workbench_in_english(page, next); },
            [=](auto next) { open_settings_from_top_bar(page, next); },
            [=](auto next) { page.click("the AI section", "$button($panel(), 'AI Settings')", next); },
            [=](auto next) { page.click("Add provider", "$button($panel(), 'Add provider')", next); },
            [=](auto next) {
                page.click("Expand provider", "$button(" + card + ", 'Expand provider')", next);
            },
            [=](auto next) { page.type("the base URL", "$field(" + card + ", 'Base URL')", base_url, next); },
            [=](auto next) { page.type("the API key", "$field(" + card + ", 'API key')", "sk-test", next); },
            [=](auto next) { page.click("Fetch models", "$button(" + card + ", 'Fetch models')", next); },
            [=](auto next) {
                // The ids have to match in content and order, and both boxes must be ticked
                // without anyone having clicked them, since the next step just presses "Add
                // selected".
                page.wait(
                    "the import dialog lists the mock's two models, both selected",
                    "(() => { const d = $dialog('Fetch models from Provider 2'); if (!d) return null;"
                    " const ids = [...d.querySelectorAll('.model-import-id')].map((e) => e.textContent);"
                    " const on = [...d.querySelectorAll('.model-import-option input')].filter((c) => c.checked);"
                    " return ids.join() === 'smoke-alpha,smoke-beta' && on.length === 2 ? ids : null; })()",
                    next);
            },
            [=](auto next) {
                page.click("Add selected", "$button($dialog('Fetch models from Provider 2'), 'Add selected')",
                           next);
            },
            [=](auto next) {
                page.wait(
                    "the fetch status counts the added models",
                    "(() => { const s = " + card +
                        ".querySelector('.settings-toolbar [role=status]');"
                        " return s && s.textContent.startsWith('Added 2 models') ? s.textContent : null; })()",
                    next);
            },
            [=](auto next) {
                page.click("Test model smoke-alpha",
                           "$button($region('smoke-alpha'), 'Test model smoke-alpha')", next);
            },
            [=](auto next) {
                // The success class and the text are both required, so a status that names the
                // model but reports an error keeps the wait going until it fails.
                page.wait("the model test reports OK",
                          "(() => { const s = $region('smoke-alpha').querySelector('.settings-test-status');"
                          " return s && s.classList.contains('success') && s.textContent.startsWith('Model "
                          "smoke-alpha OK: ') ? s.textContent : null; })()",
                          next);
            },
            [=](auto next) {
                page.click("Save", "$button($panel().querySelector('.settings-actions'), 'Save')", next);
            },
            [=](auto next) {
                // The file is read after the page has reported "Saved"; before that it could still
                // hold the old settings.
                page.wait("the save reports Saved",
                          "(() => { const s = $panel().querySelector('.settings-actions [role=status]');"
                          " return s && s.textContent === 'Saved' ? true : null; })()",
                          [=] {
                              const std::string path = user_file("providers.json");
                              const json file = read_json_file(path);
                              json saved;
                              if (file.is_object() && file["providers"].is_array()) {
                                  // Found by name, because a provider that was there before may
                                  // stand in the same list.
                                  for (const auto& p : file["providers"]) {
                                      if (p.value("name", "") == "Provider 2") saved = p;
                                  }
                              }
                              std::vector<std::string> api_models;
                              if (saved.is_object()) {
                                  for (const auto& m : saved["models"])
                                      api_models.push_back(m.value("apiModel", ""));
                              }
                              // Each model has to be counted exactly once, so importing a model
                              // twice fails just as losing it does. Testing for an object first
                              // keeps file.value from throwing when the file could not be read.
                              check(
                                  file.is_object() && file.value("mode", "") == "user_key" &&
                                      saved.value("baseUrl", "") == base_url &&
                                      saved.value("auth", "") == "sk-test" &&
                                      std::count(api_models.begin(), api_models.end(), "smoke-alpha") == 1 &&
                                      std::count(api_models.begin(), api_models.end(), "smoke-beta") == 1,
                                  "providers.json holds the provider with its key and both models: " +
                                      saved.dump());
                              GStatBuf st;
                              // All nine permission bits are compared, not just those of the
                              // owner: 0644 or 0640 would let others read a file that holds a key,
                              // and both fail here.
                              check(g_stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600,
                                    "providers.json is readable by its owner only");
                              next();
                          });
            },
            [=](auto next) {
                // The list and the test reached the mock with the typed key.
                std::vector<std::string> seen;
                // Stays true only while each request carries the header. It would also be true
                // with no requests at all, which the size test below rules out.
                bool keyed = true;
                for (const auto& r : mock.requests()) {
                    seen.push_back(r.method + " " + r.target);
                    keyed = keyed && r.header("Authorization").value_or("") == "Bearer sk-test";
                }
                // The size is tested before seen[0] is used. The target of the second request is
                // not compared, only printed with the message.
                check(
                    seen.size() == 2 && seen[0] == "GET /v1/models" && keyed,
                    "the mock provider saw the model list and one test, with the key: " + json(seen).dump());
                next();
            },
        };
        steps.finish = [=] { close_window(h->window_of("main")); };
        steps.run();
    };
    brackwen::app::run_desktop_app(std::move(options));
    return g_failures == 0 ? 0 : 1;
}

// A picture for the avatar flow: large enough that it must be scaled down,
// with enough detail that it does not shrink to nothing.
bool write_avatar_fixture(const std::string& path) {
    // An RGB24 surface has no alpha channel, so the gradient and the circles give an opaque
    // picture.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 2000, 1500);
    cairo_t* cr = cairo_create(surface);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 2000, 1500);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0.1, 0.5, 0.8);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0.9, 0.4, 0.1);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    // Positions, colours and sizes follow from the index, so every run draws the same picture.
    // Circle 10, for example, sits at 110,970 with radius 20, because 2110 % 2000 is 110. 6.2832
    // is a full turn in radians.
    for (int i = 0; i < 400; ++i) {
        cairo_set_source_rgb(cr, (i * 37 % 100) / 100.0, (i * 61 % 100) / 100.0, (i * 13 % 100) / 100.0);
        cairo_arc(cr, (i * 211) % 2000, (i * 97) % 1500, 10 + i % 60, 0, 6.2832);
        cairo_fill(cr);
    }
    cairo_pattern_destroy(gradient);
    cairo_destroy(cr);
    // The result is kept in a variable because the surface has to be released before returning,
    // whether or not the file could be written.
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// The file chooser WebKitGTK runs for a file input, answered with the file
// named by `data`; what it offered is kept for the checks.
std::vector<std::string> g_offered_types;
// Compared with 1 in the avatar flow, so a picture chosen through a second dialog would be
// noticed.
int g_choosers = 0;
// Returning TRUE tells WebKitGTK that the request has been dealt with, so its own dialog does not
// open and block the run.
gboolean answer_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    ++g_choosers;
    // WebKit gives null when the page sets no filter, and otherwise an array that ends in null.
    // The strings are copied because the array belongs to the request.
    if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request)) {
        for (; *types; ++types)
            g_offered_types.emplace_back(*types);
    }
    // The list must end in null as well. `data` is the string owned by the signal connection, so
    // the pointer stays valid for the duration of the call.
    const gchar* files[] = {static_cast<std::string*>(data)->c_str(), nullptr};
    webkit_file_chooser_request_select_files(request, files);
    return TRUE;
}

// The avatar flow: the user menu's "Set avatar" opens WebKitGTK's file
// chooser, answered with a picture; the crop dialog saves a profile whose
// picture is at most 512 KiB, and the top bar shows it. The media type the
// web view produced is reported.
int run_settings_avatar(const std::string& fixture) {
    static Steps steps;
    check(write_avatar_fixture(fixture), "a 2000x1500 PNG written to " + fixture);
    brackwen::app::HostOptions options;
    options.on_ready = [fixture](DesktopHost& host) {
        DesktopHost* h = &host;
        const PageDriver page{host.view_of("main"), host.window_of("main"), &steps};
        // The handler's path lives as long as the connection: the closure notify deletes it when
        // the handler goes away, so nothing here has to release it.
        g_signal_connect_data(
            page.view, "run-file-chooser", G_CALLBACK(answer_file_chooser), new std::string(fixture),
            [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));
        steps.list = {
            [=](auto next) { open_workbench_in_english(page, next); },
            [=](auto next) {
                page.pointer("the user menu button", "document.querySelector('.topbar-user-button')", 1,
                             next);
            },
            [=](auto next) {
                page.wait(
                    "the user menu shows the name and Set avatar",
                    "(() => { const m = document.querySelector('.topbar-user-menu');"
                    " return m && m.textContent.includes('Not signed in') && $button(m, 'Set avatar') ? true : "
                    "null; })()",
                    next);
            },
            [=](auto next) {
                // Uses the real pointer on purpose: browsers open a file chooser in answer to a
                // user's action, and a click made by a script does not count as one.
                page.pointer("Set avatar",
                             "$button(document.querySelector('.topbar-user-menu'), 'Set avatar')", 1, next);
            },
            [=](auto next) {
                page.wait("the crop dialog opened on the chosen picture",
                          "(() => { const d = $dialog('Crop avatar'); const b = $button(d, 'Save avatar');"
                          " return b && !b.disabled ? true : null; })()",
                          [=] {
                              // Sorted because the order in which the types are offered is of no
                              // interest; the expected list is written in sorted order to match.
                              std::sort(g_offered_types.begin(), g_offered_types.end());
                              const std::vector<std::string> want = {"image/gif", "image/jpeg", "image/png",
                                                                     "image/webp"};
                              check(g_choosers == 1 && g_offered_types == want,
                                    "the file chooser ran once, offering " + json(g_offered_types).dump());
                              next();
                          });
            },
            [=](auto next) {
                page.click("Save avatar", "$button($dialog('Crop avatar'), 'Save avatar')", next);
            },
            [=](auto next) {
                // Waits for the dialog to disappear and for the status text, so the next step
                // reads a profile that has been written.
                page.wait(
                    "the avatar was saved",
                    "(() => { const s = document.querySelector('.status-message');"
                    " return !$dialog('Crop avatar') && s && s.textContent === 'User avatar updated' ? true : "
                    "null; })()",
                    next);
            },
            [=](auto next) {
                const json profile = read_json_file(user_file("user_profile.json"));
                const std::string url = profile.is_object() ? profile.value("avatarDataUrl", "") : "";
                const std::string marker = ";base64,";
                // `comma` is the position of the whole marker, not of a comma. In
                // "data:image/webp;base64,AAAA" the marker starts at 15, so substr(5, 10) gives
                // "image/webp". With a different prefix or no marker the type stays empty and the
                // check fails.
                const auto comma = url.find(marker);
                const std::string type = url.rfind("data:", 0) == 0 && comma != std::string::npos
                                             ? url.substr(5, comma - 5)
                                             : std::string();
                // Only the decoded length is wanted, so the buffer is freed at once. It is the
                // picture's real size; the base64 text is about a third longer and would distort
                // the limit.
                gsize decoded = 0;
                if (comma != std::string::npos)
                    g_free(g_base64_decode(url.c_str() + comma + marker.size(), &decoded));
                // 524288 bytes are 512 KiB. PNG is accepted beside WebP because a canvas falls
                // back to PNG when the engine cannot encode the type it was asked for. A non-empty
                // type implies that the profile was an object, so profile.value cannot throw here.
                check((type == "image/webp" || type == "image/png") && decoded > 0 && decoded <= 524288 &&
                          profile.value("updatedAt", std::uint64_t{0}) > 0,
                      "user_profile.json holds an avatar of " + std::to_string(decoded) +
                          " bytes; the media type WebKitGTK produced is " + (type.empty() ? "none" : type));
                // The image source has to equal the saved address character for character, which
                // ties the picture on screen to the one in the file.
                page.wait("the top bar shows the saved avatar",
                          "(() => { const i = document.querySelector('.topbar-user-button img.user-avatar');"
                          " return i && i.getAttribute('src') === " +
                              json(url).dump() + " ? true : null; })()",
                          next);
            },
        };
        steps.finish = [=] { close_window(h->window_of("main")); };
        steps.run();
    };
    brackwen::app::run_desktop_app(std::move(options));
    return g_failures == 0 ? 0 : 1;
}

// Paste in a settings field: a right click on the provider's name opens the
// panel's context menu; Paste asks for clipboard access first and, once
// allowed, inserts the clipboard's text (put there by the caller) as typing
// would, so the draft changes too.
int run_settings_paste(const std::string& expected) {
    static Steps steps;
    brackwen::app::HostOptions options;
    options.on_ready = [expected](DesktopHost& host) {
        DesktopHost* h = &host;
        const PageDriver page{host.view_of("main"), host.window_of("main"), &steps};
        // Found by class, not by name as in the provider flow: the paste changes the very name
        // that labels the card, and a lookup by the old name would stop matching halfway.
        const std::string card = "$panel().querySelector('.provider-card')";
        const std::string name_field = "$field(" + card + ", 'Name')";
        const std::string menu = "document.querySelector('.context-menu')";
        steps.list = {
            [=](auto next) { open_workbench_in_english(page, next); },
            [=](auto next) { open_settings_from_top_bar(page, next); },
            [=](auto next) { page.click("the AI section", "$button($panel(), 'AI Settings')", next); },
            [=](auto next) {
                page.click("Expand provider", "$button(" + card + ", 'Expand provider')", next);
            },
            [=](auto next) {
                // The text is selected so that the paste replaces the whole name; the final
                // comparison expects the clipboard's text and nothing around it.
                page.wait("the provider's name is selected",
                          "(() => { const e = " + name_field +
                              "; if (!e) return null; e.focus(); e.select(); return e.value; })()",
                          next);
            },
            [=](auto next) { page.pointer("the name field", name_field, 3, next); },
            [=](auto next) {
                // The title is compared as well, because a context menu for some other part of the
                // panel could offer Paste too.
                page.wait(
                    "the context menu offers Paste on the field",
                    "(() => { const m = " + menu +
                        "; const p = $button(m, 'Paste'); return p && !p.disabled &&"
                        " m.querySelector('.context-menu-title').textContent === 'Name' ? true : null; })()",
                    next);
            },
            [=](auto next) { page.pointer("Paste", "$button(" + menu + ", 'Paste')", 1, next); },
            [=](auto next) {
                page.wait("clipboard access is asked first",
                          "$button($dialog('Allow clipboard access?'), 'Allow') ? true : null", next);
            },
            [=](auto next) {
                page.pointer("Allow", "$button($dialog('Allow clipboard access?'), 'Allow')", 1, next);
            },
            [=](auto next) {
                // The field alone could show the text while the settings still held the old name.
                // The card's label follows the draft, so both have to show the new value.
                page.wait("Paste inserted the clipboard's text and the draft took it",
                          "(() => { const e = " + name_field +
                              "; return e && e.value === " + json(expected).dump() + " && " + card +
                              ".getAttribute('aria-label') === " + json(expected).dump() +
                              " ? e.value : null; })()",
                          next);
            },
        };
        steps.finish = [=] { close_window(h->window_of("main")); };
        steps.run();
    };
    brackwen::app::run_desktop_app(std::move(options));
    return g_failures == 0 ? 0 : 1;
}

// process.restart, seen from both sides. The first start stores `value`,
// records the shutdown steps and asks for a restart from the page; the new
// process runs with the same arguments, finds first.pid and reports what it
// sees in started.json: its pid and session, the steps that ran before it
// started, and the stored value.
int run_restart(const std::string& dir, const std::string& value, std::vector<std::string> argv) {
    const std::string first_pid = dir + "/first.pid";
    const std::string steps_log = dir + "/steps.log";
    // Which side this process is on depends only on the file, so `dir` has to be fresh for each
    // run: a first.pid left from an earlier one would make the first start report as the second.
    const bool second = g_file_test(first_pid.c_str(), G_FILE_TEST_EXISTS);
    brackwen::app::HostOptions options;
    options.argv = std::move(argv);
    options.main_page = "brackwen://app/__smoke/storage.html";
    options.extra_assets = smoke_asset;
    if (!second) {
        // Written before the app starts, so the file is there whenever the restart happens. The
        // temporary stream closes at the end of the statement, which puts the line on disk.
        std::ofstream(first_pid) << getpid() << "\n";
        using brackwen::commands::ShutdownStep;
        for (auto [step, name] : {std::pair{ShutdownStep::cancel_generations, "cancel"},
                                  std::pair{ShutdownStep::kill_terminal_sessions, "kill"},
                                  std::pair{ShutdownStep::stop_workspace_watcher, "stop"}}) {
            // Each step opens, appends and closes the file by itself. The process is about to end,
            // so a log kept in memory or in an open stream could be lost, and the new process
            // could not read it.
            brackwen::commands::set_shutdown_step(
                step, [steps_log, name = name] { std::ofstream(steps_log, std::ios::app) << name << "\n"; });
        }
        options.on_ready = [value](DesktopHost& host) {
            WebKitWebView* view = host.view_of("main");
            poll(view, "window.__stored === undefined ? null : true", 300, [view, value](json) {
                // The value is stored before the restart is requested, and the trailing 0 keeps
                // the script's result a plain value rather than the promise of a call that may not
                // be answered any more. The callback ignores the reply for the same reason.
                const std::string script = "(localStorage.setItem('brackwen.smoke', " + json(value).dump() +
                                           "), window.__BRACKWEN__.invoke('process.restart'), 0)";
                eval_json(view, script, [](std::string) {});
            });
        };
    } else {
        std::ofstream(dir + "/second.pid") << getpid() << "\n";
        options.on_ready = [dir, steps_log](DesktopHost& host) {
            gchar* steps = nullptr;
            g_file_get_contents(steps_log.c_str(), &steps, nullptr, nullptr);
            // Taken before the page is polled, so `steps` shows what the old process had written
            // by the time this one was ready. A log that cannot be read gives an empty text here,
            // which the reader of started.json can tell from the three expected lines.
            json seen = {{"pid", getpid()}, {"sid", getsid(0)}, {"steps", steps ? steps : ""}};
            g_free(steps);
            poll(host.view_of("main"), "window.__stored === undefined ? null : {v: window.__stored}", 300,
                 [&host, dir, seen](json v) mutable {
                     seen["stored"] = v.is_object() ? v["v"] : json();
                     // Written under another name and then renamed, which replaces the target in
                     // one move on the same file system. Whoever waits for started.json therefore
                     // finds it complete or not at all.
                     std::ofstream(dir + "/started.json.part") << seen.dump() << "\n";
                     std::rename((dir + "/started.json.part").c_str(), (dir + "/started.json").c_str());
                     close_window(host.window_of("main"));
                 });
        };
    }
    // No checks are made in this mode, so the host's own result is returned; the caller judges by
    // the files in `dir`.
    return brackwen::app::run_desktop_app(std::move(options));
}

#include "shell_smoke_explorer.inc"
#include "agent_run_mode.inc"

}  // namespace

// Declared outside the unnamed namespace on purpose: inside it they would be different functions,
// private to this translation unit, and would not link to the definitions.
int run_terminal_shutdown(const std::string& dir);  // shell_smoke_terminal.cpp
int run_harden(const std::string& work);  // shell_smoke_harden.cpp

// Picks the mode from the first argument. A mode that lacks a required argument matches no branch
// and falls through to the usage text, so wrong calls and unknown modes both end in 2, apart from
// the 1 that the modes return for failed checks.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::string arg = argc > 2 ? argv[2] : "";
    // The optional third argument is the value to store; storage-read then has to be given the
    // same one, which is "kept" by default.
    if (mode == "verify") return run_verify(arg, argc > 3 ? argv[3] : "kept");
    if (mode == "storage-read") return run_storage_read(arg);
    if (mode == "lifecycle") return run_lifecycle(arg);
    if (mode == "ops") return run_ops(arg);
    if (mode == "paste") return run_paste(arg);
    if (mode == "settings-provider") return run_settings_provider();
    if (mode == "settings-avatar") return run_settings_avatar(arg);
    if (mode == "settings-paste") return run_settings_paste(arg);
    if (mode == "explorer" && argc > 4) return run_explorer(arg, argv[3], argv[4]);
    if (mode == "terminal-shutdown") return run_terminal_shutdown(arg);
    if (mode == "harden") return run_harden(arg);
    // Modes defined elsewhere get this file's check, poll and close_window handed in. g_failures
    // is private to this translation unit, so a small function reads it for them when they need
    // the current count.
    if (mode == "agent-render")
        return brackwen::smoke::run_agent_render({check, poll, close_window, [] { return g_failures; }}, arg);
    if (mode == "agent-render-deep")
        return brackwen::smoke::run_agent_render_deep({check, poll, close_window, [] { return g_failures; }}, arg,
                                                      argc > 3 && std::string(argv[3]) == "restart");
    if (mode == "agent-run") return run_agent_run();
    if (mode == "panel")
        return brackwen::smoke::run_panel({check, poll, close_window, [] { return g_failures; }}, arg);
    if (mode == "tabs" && argc > 4)
        return brackwen::smoke::run_tabs({check, poll, close_window, [] { return g_failures; }}, arg, argv[3], argv[4]);
    if (mode == "mindmap" && argc > 3)
        return brackwen::smoke::run_mindmap({check, poll, close_window, [] { return g_failures; }}, arg, argv[3]);
    if (mode == "engines" && argc > 3)
        return brackwen::smoke::run_engines({check, poll, close_window, [] { return g_failures; }}, arg, argv[3]);
    if (mode == "remote" && argc > 3)
        return brackwen::smoke::run_remote({check, poll, close_window, [] { return g_failures; }}, arg, argv[3]);
    if (mode == "pdf" && argc > 3)
        return brackwen::smoke::run_pdfimage({check, poll, close_window, [] { return g_failures; }}, arg, argv[3]);
    if (mode == "previews" && argc > 3)
        return brackwen::smoke::run_previews({check, poll, close_window, [] { return g_failures; }}, arg, argv[3]);
    if (mode == "plugins" && argc > 2)
        return brackwen::smoke::run_plugins({check, poll, close_window, [] { return g_failures; }}, arg);
    if (mode == "terminal" && argc > 3)
        return brackwen::smoke::run_termbuild({check, poll, close_window, [] { return g_failures; }}, arg, argv[3]);
    if (mode == "polish" && argc > 4)
        return brackwen::smoke::run_polish({check, poll, close_window, [] { return g_failures; }}, arg, argv[3], argv[4]);
    if (mode == "markdown" && argc > 4)
        return brackwen::smoke::run_markdown({check, poll, close_window, [] { return g_failures; }}, arg, argv[3], argv[4]);
    // The complete argument list, program name included, goes along, because the restarted process
    // has to arrive at this same branch with the same directory and value.
    if (mode == "restart" && argc > 3)
        return run_restart(arg, argv[3], std::vector<std::string>(argv, argv + argc));
    if (mode == "window-state" && argc > 3)
        return brackwen::smoke::run_window_state({check, poll, close_window, [] { return g_failures; }}, arg,
                                                 std::vector<std::string>(argv + 3, argv + argc));
    if (mode == "profile" && argc > 3)
        return brackwen::smoke::run_profile({check, poll, close_window, [] { return g_failures; }}, arg,
                                            std::vector<std::string>(argv + 3, argv + argc));
    if (mode == "update" && argc > 2)
        return brackwen::smoke::run_update({check, poll, close_window, [] { return g_failures; }}, arg,
                                           std::vector<std::string>(argv, argv + argc));
    // The package directory is optional; an empty string is passed when it is not given.
    if (mode == "xlsx-window" && argc > 4)
        return brackwen::smoke::run_xlsx_window({check, poll, close_window, [] { return g_failures; }}, arg, argv[3],
                                                argv[4], argc > 5 ? argv[5] : "");
    std::fprintf(
        stderr,
        "usage: brackwen-shell-smoke verify|storage-read|lifecycle|restart|ops|paste|settings-provider|settings-avatar|settings-paste ARG...\n");
    return 2;
}
