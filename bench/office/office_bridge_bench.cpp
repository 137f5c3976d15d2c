// brackwen-office-bridge-bench PATH [RUNS]
// The Markdown preview of PATH delivered to the page of the real desktop
// window (GTK + WebKitGTK, the isolated-world bridge, the command
// dispatcher): the page calls "open_office_file" through the bridge as the
// interface does and times each call from the request to the reply parsed
// into an object. After each call it asks the backend to run the same
// preview body on its own (the function the command binding calls, plus
// the reply's JSON text), so that the bridge's share shows beside it.
// Prints one JSON line with the medians. Run it on a display (see
// bench/office/bridge.sh).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "app/asset_types.h"
#include "app/host.h"
#include "core/office/office_preview.h"

namespace {

using nlohmann::json;
namespace cmd = brackwen::commands;
namespace office = brackwen::core::office;

std::string g_path;
int g_runs = 9;

// One warm-up call, then RUNS timed pairs: the call through the bridge,
// then the backend alone. The batch's arrival in the page is noted at the
// window, before the bridge's own listener on the document parses it, which
// splits the bridge's share into delivery and parsing.
constexpr const char* kPageJs = R"JS(
const b = window.__BRACKWEN__;
let arrived = 0;
window.addEventListener('brackwen:to-page', () => { arrived = performance.now(); }, true);
const median = (a) => { const s = [...a].sort((x, y) => x - y); const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const run = async () => {
  const page = [], backend = [], parse = [];
  let reply = null, bytes = 0;
  for (let i = 0; i <= RUNS; i++) {
    const t0 = performance.now();
    const v = await b.invoke('open_office_file', { path: PATH });
    const t1 = performance.now();
    const ms = t1 - t0;
    const parsing = t1 - arrived;
    if (!v || !Array.isArray(v.images)) throw new Error('no preview');
    reply = v;
    const own = await b.invoke('bench_office_backend', { path: PATH });
    bytes = own.bytes;
    if (i > 0) { page.push(ms); backend.push(own.ms); parse.push(parsing); }
  }
  const base64 = reply.images.reduce((n, im) => n + im.data_base64.length, 0);
  return { runs: page.length, page_median_ms: median(page), backend_median_ms: median(backend),
    bridge_share_ms: median(page) - median(backend), page_parse_median_ms: median(parse),
    page_ms: page, backend_ms: backend, parse_ms: parse,
    reply_bytes: bytes, images: reply.images.length, images_base64_bytes: base64,
    images_incomplete: reply.images_incomplete, markdown_chars: reply.markdown.length };
};
run().then((r) => { window.__benchResult = r; }, (e) => { window.__benchResult = { error: String(e && e.message || e) }; });
)JS";

std::string page_script() {
    std::string js = kPageJs;
    const auto put = [&js](std::string_view key, const std::string& value) {
        for (std::size_t at = js.find(key); at != std::string::npos; at = js.find(key, at + value.size()))
            js.replace(at, key.size(), value);
    };
    put("RUNS", std::to_string(g_runs));
    put("PATH", json(g_path).dump());
    return js;
}

// Polls the page's main world until window.__benchResult is set.
void wait_result(WebKitWebView* view, std::function<void(std::string)> done) {
    auto* callback = new std::function<void(std::string)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view, "window.__benchResult ? JSON.stringify(window.__benchResult) : ''", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* f = static_cast<std::function<void(std::string)>*>(data);
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            std::string text;
            if (value && jsc_value_is_string(value)) {
                gchar* s = jsc_value_to_string(value);
                text = s;
                g_free(s);
            }
            if (value) g_object_unref(value);
            if (!text.empty()) {
                (*f)(text);
                delete f;
                return;
            }
            auto* again = new std::pair<WebKitWebView*, std::function<void(std::string)>*>(WEBKIT_WEB_VIEW(source), f);
            g_timeout_add(
                200,
                [](gpointer p) -> gboolean {
                    auto* pair = static_cast<std::pair<WebKitWebView*, std::function<void(std::string)>*>*>(p);
                    wait_result(pair->first, std::move(*pair->second));
                    delete pair->second;
                    delete pair;
                    return G_SOURCE_REMOVE;
                },
                again);
        },
        callback);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: brackwen-office-bridge-bench PATH [RUNS]\n");
        return 2;
    }
    g_path = argv[1];
    if (argc > 2) g_runs = std::max(1, std::atoi(argv[2]));
    brackwen::app::HostOptions options;
    options.main_page = "brackwen://app/__bench/office.html";
    options.extra_assets = [](std::string_view path) -> std::optional<brackwen::app::Asset> {
        if (path == "/__bench/office.html")
            return brackwen::app::Asset{"<!doctype html><html><head><meta charset=\"UTF-8\"><script type=\"module\" "
                                        "src=\"/__bench/office.js\"></script></head><body><p>office bridge bench</p>"
                                        "</body></html>",
                                        "text/html; charset=utf-8"};
        if (path == "/__bench/office.js") return brackwen::app::Asset{page_script(), "text/javascript; charset=utf-8"};
        return std::nullopt;
    };
    options.extra_commands = [](cmd::CommandTable& table) {
        // The preview body on the blocking pool as the command runs it, timed
        // on the backend's clock: reading, validation, the reader, the
        // images and the reply's JSON text.
        cmd::bind<cmd::arg::Text>(table, {"bench_office_backend", cmd::Mode::async}, {"path"},
                                  [](std::string path) -> json {
                                      const auto t0 = std::chrono::steady_clock::now();
                                      auto document = office::open_office_file(std::move(path));
                                      const std::string text = document ? office::to_json_text(*document) : "";
                                      const double ms = std::chrono::duration<double, std::milli>(
                                                            std::chrono::steady_clock::now() - t0)
                                                            .count();
                                      return json{{"ms", ms}, {"bytes", text.size()}};
                                  });
    };
    options.on_ready = [](brackwen::app::DesktopHost& host) {
        wait_result(host.view_of("main"), [&host](std::string result) {
            std::printf("%s\n", result.c_str());
            std::fflush(stdout);
            gtk_widget_destroy(GTK_WIDGET(host.window_of("main")));
        });
    };
    return brackwen::app::run_desktop_app(std::move(options));
}
