// brackwen-pdf-smoke: the PDF export in the real desktop host on a virtual
// display. A two-page test page with Latin, Chinese, Japanese and Korean text
// and the print fonts calls `export_webview_pdf` through the real bridge; the
// program checks every reply, writes them to <work dir>/replies.json for the
// script that reads the PDF files back, and exits 0 only when every check
// passed.
//
// usage: brackwen-pdf-smoke <work dir>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/asset_types.h"
#include "app/host.h"
#include "page_driver.h"

namespace {

using brackwen::app::Asset;
using brackwen::app::DesktopHost;
using brackwen::commands::DeferredReply;
using brackwen::commands::PreparedBody;
using brackwen::commands::Reply;
using brackwen::smoke::eval_json;
using brackwen::smoke::poll;
using nlohmann::json;
using nlohmann::ordered_json;

int g_failures = 0;
void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) ++g_failures;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Two A4 pages: a blank band of the body's colour at the top of the first
// (the pixel the script reads), the four scripts, and a forced page break.
std::optional<Asset> pdf_asset(std::string_view path) {
    static const std::string page = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8" /><title>pdf</title>
<link rel="stylesheet" href="/__pdf/print-fonts.css" />
<script type="module" src="/__pdf/main.js"></script>
<style>
  html, body { margin: 0; background: #f2d98c; color: #101010; font-size: 18px; }
  #band { height: 220px; }
  .page2 { break-before: page; }
</style>
</head><body>
<div id="band"></div>
<p>Brackwen PDF export check</p>
<p lang="zh">文字 日本 中文</p>
<p lang="ja">ひらがな</p>
<p lang="ko">한국어</p>
<section class="page2"><p>Second page of the export</p></section>
</body></html>)";
    // Each call's outcome lands in window.__pdf[key] as {ok, v} or {ok, e}.
    static const std::string main_js = R"JS(
window.__pdf = {};
window.__pdfCall = (key, path) => {
  window.__BRACKWEN__.invoke('export_webview_pdf', { request: { path } }).then(
    (v) => { window.__pdf[key] = { ok: true, v, keys: Object.keys(v) }; },
    (e) => { window.__pdf[key] = { ok: false, e }; });
};
await document.fonts.ready;
window.__pdfReady = true;
)JS";
    if (path == "/__pdf/index.html") return Asset{page, "text/html; charset=utf-8"};
    if (path == "/__pdf/main.js") return Asset{main_js, "text/javascript; charset=utf-8"};
    if (path == "/__pdf/print-fonts.css") return Asset{read_file(BRACKWEN_PRINT_FONTS_CSS), "text/css; charset=utf-8"};
    return std::nullopt;
}

constexpr const char* kPage = "brackwen://app/__pdf/index.html";

void after(int ms, std::function<void()> work) {
    g_timeout_add(
        ms,
        [](gpointer p) -> gboolean {
            std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
            (*f)();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)));
}

// Every answer the row gave, by the path it was asked for, seen between the
// row and the bridge; and the windows to close at a chosen moment of a call.
struct RowWatch {
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> replies;  // path -> "ok <json>" | "error <text>"
    std::map<std::string, std::string> close_before;  // path -> window closed before the body runs
    std::map<std::string, std::string> close_after;   // path -> window closed once the print started
    DesktopHost* host = nullptr;
};
RowWatch g_watch;

void destroy_window(const std::string& label) {
    if (GtkWindow* w = g_watch.host->window_of(label)) gtk_widget_destroy(GTK_WIDGET(w));
}

// Puts a recorder between the real row and the call's reply: each answer
// is recorded, then passed on. The row itself stays as the host bound it.
void watch_export_row(brackwen::commands::CommandTable& table) {
    auto original = table.find("export_webview_pdf");
    if (!original) return;
    brackwen::commands::CommandEntry entry = *original;
    entry.decode = [original](const brackwen::commands::ArgSource& source)
        -> brackwen::Result<PreparedBody> {
        std::string path;
        if (const auto* args = std::get_if<json>(&source.call.payload)) {
            path = args->value("request", json::object()).value("path", "");
        }
        auto prepared = original->decode(source);
        if (!prepared) return prepared;
        {
            std::lock_guard lock(g_watch.mutex);
            if (auto it = g_watch.close_before.find(path); it != g_watch.close_before.end()) {
                // Posted before the body, so it runs first on the loop.
                g_watch.host->post([label = it->second] { destroy_window(label); });
            }
        }
        return PreparedBody([inner = std::move(prepared).value(), path](DeferredReply outer) {
            DeferredReply spy(brackwen::commands::ReplySink([outer, path](Reply r) {
                {
                    std::lock_guard lock(g_watch.mutex);
                    g_watch.replies[path].push_back((r.ok() ? "ok " : "error ") + r.data);
                }
                outer.answer(std::move(r));
            }));
            inner.run(spy);
            std::string label;
            {
                std::lock_guard lock(g_watch.mutex);
                if (auto it = g_watch.close_after.find(path); it != g_watch.close_after.end()) label = it->second;
            }
            // Outside the lock: the closing view's answer is recorded at once.
            if (!label.empty()) destroy_window(label);
        });
    };
    table.add(std::move(entry));
}

std::uint64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

struct Export {
    std::string key;
    std::string path;
};

// Calls the row from `view` for each export in turn; `done` gets the page's
// outcome of each.
void run_exports(WebKitWebView* view, std::vector<Export> exports, json results, std::function<void(json)> done) {
    if (exports.empty()) {
        done(results);
        return;
    }
    const Export next = exports.front();
    exports.erase(exports.begin());
    const std::string call = "(window.__pdfCall(" + json(next.key).dump() + ", " + json(next.path).dump() + "), 0)";
    eval_json(view, call, [=](std::string) {
        const std::string read = "window.__pdf[" + json(next.key).dump() + "] || null";
        poll(view, read, 600, [=](json outcome) mutable {
            results[next.key] = outcome;
            run_exports(view, exports, results, done);
        });
    });
}

// Opens `label` on the test page and hands over its view once the page has
// its fonts.
void open_ready(DesktopHost& host, const std::string& label, std::function<void(WebKitWebView*)> ready) {
    if (label != "main") host.open_window(label, kPage, 900, 700);
    WebKitWebView* view = host.view_of(label);
    poll(view, "window.__pdfReady === true ? true : null", 600, [=](json ok) {
        check(ok == true, "the test page in " + label + " is ready");
        ready(view);
    });
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

void check_written(const json& outcome, const std::string& path, const std::string& what) {
    check(outcome.value("ok", false), what + " answered a file: " + outcome.dump());
    if (!outcome.value("ok", false)) return;
    const json& v = outcome["v"];
    check(outcome.value("keys", json()) == json({"path", "size", "modified_ms"}),
          what + ": reply keys path, size, modified_ms in order");
    check(v.value("path", "") == path, what + ": reply path is the path asked for");
    check(v.value("size", std::uint64_t{0}) == file_size(path) && file_size(path) > 0,
          what + ": reply size " + v.value("size", json()).dump() + " is the file's " + std::to_string(file_size(path)));
    check(v.value("modified_ms", std::uint64_t{0}) > std::uint64_t{1600000000000}, what + ": reply carries the file's time");
    check(starts_with(read_file(path), "%PDF-"), what + ": the file is a PDF");
}

// Waits until every call has its answer at the row, lets late signals land,
// checks that each call was answered once, and writes the replies out.
void finish(const std::string& dir, std::vector<std::string> paths, int tries = 600) {
    bool all = true;
    {
        std::lock_guard lock(g_watch.mutex);
        for (const auto& p : paths)
            all = all && g_watch.replies.count(p) != 0;
    }
    if (!all && tries > 0) {
        after(100, [=] { finish(dir, paths, tries - 1); });
        return;
    }
    // A turn of the loop for any "finished" that follows a "failed".
    after(1000, [=] {
        std::lock_guard lock(g_watch.mutex);
        ordered_json out = ordered_json::object();
        for (const auto& p : paths) {
            const auto& got = g_watch.replies[p];
            check(got.size() == 1, p + " was answered exactly once (" + std::to_string(got.size()) + ")");
            out[p] = got;
        }
        const auto& early = g_watch.replies[dir + "/early.pdf"];
        const auto& late = g_watch.replies[dir + "/late.pdf"];
        // Closed before its body ran, the view is never touched; closed while
        // printing, it lets go of the completion, which answers for it.
        check(early == std::vector<std::string>{"error Unable to access the active WebView: the web view was closed"},
              "a view closed before the print: " + json(early).dump());
        check(late == std::vector<std::string>{"error PDF export ended before WebView2 responded"},
              "a view closed right after the print started: " + json(late).dump());
        std::ofstream(dir + "/replies.json") << out.dump(2) << "\n";
        // The main window closed as its close button would, the last one
        // open, so that the host ends its own way.
        destroy_window("second");
        GdkEvent* ev = gdk_event_new(GDK_DELETE);
        ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(g_watch.host->window_of("main")))));
        ev->any.send_event = TRUE;
        gtk_main_do_event(ev);
        gdk_event_free(ev);
    });
}

int run(const std::string& dir) {
    const std::string out = dir + "/out.pdf";
    const std::string old = dir + "/old.pdf";
    const std::string odd_dir = dir + "/a b 中文";
    const std::string odd = odd_dir + "/note.pdf";
    const std::string second = dir + "/second.pdf";
    const std::string early = dir + "/early.pdf";
    const std::string late = dir + "/late.pdf";
    g_mkdir_with_parents(odd_dir.c_str(), 0755);
    std::ofstream(old, std::ios::binary) << "an older file";
    {
        std::lock_guard lock(g_watch.mutex);
        g_watch.close_before[early] = "early";
        g_watch.close_after[late] = "late";
    }

    brackwen::app::HostOptions options;
    options.main_page = kPage;
    options.extra_assets = pdf_asset;
    options.extra_commands = watch_export_row;
    options.on_ready = [=](DesktopHost& host) {
        g_watch.host = &host;
        open_ready(host, "main", [=, &host](WebKitWebView* view) {
            const std::vector<Export> main_exports = {
                {"out", out}, {"old", old}, {"odd", odd}, {"proc", "/proc/x.pdf"}, {"relative", "x.pdf"}};
            run_exports(view, main_exports, json::object(), [=, &host](json main_results) {
                check_written(main_results["out"], out, "an export");
                check_written(main_results["old"], old, "an existing file");
                check(read_file(old) != "an older file", "the existing file was replaced");
                check_written(main_results["odd"], odd, "a folder with a blank and 中文");
                const json proc = main_results["proc"];
                check(!proc.value("ok", true) &&
                          starts_with(proc.value("e", ""), "WebView2 PDF export failed: Error opening file"),
                      "a file GTK cannot open is a failed export: " + proc.dump());
                check(main_results["relative"] == json({{"ok", false}, {"e", "PDF export path must be absolute"}}),
                      "a relative path is refused: " + main_results["relative"].dump());

                open_ready(host, "second", [=, &host](WebKitWebView* second_view) {
                    run_exports(second_view, {{"second", second}}, json::object(), [=, &host](json r) {
                        check_written(r["second"], second, "a second, non-main window");
                        // The closed views answer no page: their calls are read at the row.
                        open_ready(host, "early", [=, &host](WebKitWebView* early_view) {
                            eval_json(early_view, "(window.__pdfCall('early', " + json(early).dump() + "), 0)",
                                      [](std::string) {});
                            open_ready(host, "late", [=](WebKitWebView* late_view) {
                                eval_json(late_view, "(window.__pdfCall('late', " + json(late).dump() + "), 0)",
                                          [](std::string) {});
                                finish(dir, {out, old, odd, "/proc/x.pdf", "x.pdf", second, early, late});
                            });
                        });
                    });
                });
            });
        });
    };
    brackwen::app::run_desktop_app(std::move(options));
    return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: brackwen-pdf-smoke <work dir>\n");
        return 2;
    }
    return run(argv[1]);
}
