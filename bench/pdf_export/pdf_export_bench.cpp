// PDF export benchmark: `export_webview_pdf` called from the page through the
// real bridge against a bare webkit_print_operation_print of the same
// generated 10-page page with the same page setup, alternating in one run;
// then the PDF size of a CJK sample printed with each font stack. Prints one
// JSON line.
//
// usage: brackwen-pdf-bench <work dir> [rounds, default 5]
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/asset_types.h"
#include "app/host.h"
#include "app/pdf_export/print.h"

namespace {

using brackwen::app::Asset;
using brackwen::app::DesktopHost;
using nlohmann::json;

// Opens in binary mode so the stylesheet is served byte for byte. A file that can't be opened
// yields an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The font stacks compared on the CJK sample; the first is print-fonts.css's.
const std::vector<std::pair<std::string, std::string>> kStacks = {
    {"print-fonts.css", R"("DejaVu Sans", "WenQuanYi Micro Hei", "Noto Sans CJK SC", sans-serif)"},
    {"Noto Sans CJK SC", R"("Noto Sans CJK SC")"},
    {"WenQuanYi Micro Hei", R"("WenQuanYi Micro Hei")"},
    {"sans-serif", "sans-serif"},
};

// Leaves the body element open, so each caller appends its content and the closing tags. The
// linked module sets `window.__ready`, the value `load` and `main` poll for. `style` comes after
// the linked stylesheet, so at equal weight its rules win.
std::string page_head(const std::string& style) {
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\" /><title>bench</title>"
           "<link rel=\"stylesheet\" href=\"/__bench/print-fonts.css\" />"
           "<script type=\"module\" src=\"/__bench/ready.js\"></script><style>" +
           style + "</style></head><body>";
}

// Ten A4 pages of Latin text with headings, a list and code.
std::string ten_pages() {
    // The break rule matches a section only when another precedes it: ten sections give nine
    // breaks and no blank first page.
    std::string body = page_head("body{margin:0;background:#fafafa;font-size:15px} section+section{break-before:page}");
    for (int page = 1; page <= 10; ++page) {
        body += "<section><h1>Page " + std::to_string(page) + "</h1>";
        for (int p = 0; p < 6; ++p) {
            body += "<p>Paragraph " + std::to_string(p) +
                    ": the quick brown fox jumps over the lazy dog while the export keeps every line of the "
                    "rendered note on its page, with its margins, its colours and its fonts.</p>";
        }
        body += "<ul><li>one</li><li>two</li><li>three</li></ul><pre><code>int main() { return 0; }</code></pre>";
        body += "</section>";
    }
    return body + "</body></html>";
}

std::string cjk_page(const std::string& stack) {
    // The stack is pasted in with its double quotes, which works inside a style element but would
    // end a quoted attribute. `!important` on body and all its descendants makes the stack under
    // test apply to every paragraph.
    return page_head("html,body{margin:0;font-size:18px} body,body *{font-family:" + stack + " !important}") +
           "<p>Brackwen PDF export check</p><p lang=\"zh\">文字 日本 中文 汉字与标点，。</p>"
           "<p lang=\"ja\">ひらがな カタカナ 日本語の文章</p><p lang=\"ko\">한국어 문장</p></body></html>";
}

// Serves the generated pages and their two helpers by exact path; any other path gives nullopt.
// The index in a cjk path is the position in `kStacks`, so `/__bench/cjk-2.html` is printed with
// the third stack.
std::optional<Asset> bench_asset(std::string_view path) {
    // `__ready` is set only after the fonts have loaded, so nothing is printed with fallback
    // glyphs while a font is pending. `__timedExport` clears `__took` before it starts, so a poll
    // can't pick up the previous round's time. Success leaves a number there, failure a string.
    static const std::string ready_js = R"JS(
await document.fonts.ready;
window.__ready = location.pathname;
window.__timedExport = (path) => {
  window.__took = undefined;
  const t0 = performance.now();
  window.__BRACKWEN__.invoke('export_webview_pdf', { request: { path } }).then(
    () => { window.__took = performance.now() - t0; },
    (e) => { window.__took = 'failed: ' + e; });
};
)JS";
    if (path == "/__bench/ten.html") return Asset{ten_pages(), "text/html; charset=utf-8"};
    if (path == "/__bench/ready.js") return Asset{ready_js, "text/javascript; charset=utf-8"};
    if (path == "/__bench/print-fonts.css") return Asset{read_file(BRACKWEN_PRINT_FONTS_CSS), "text/css; charset=utf-8"};
    for (std::size_t i = 0; i < kStacks.size(); ++i) {
        if (path == "/__bench/cjk-" + std::to_string(i) + ".html")
            return Asset{cjk_page(kStacks[i].second), "text/html; charset=utf-8"};
    }
    return std::nullopt;
}

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Evaluates one JavaScript expression and hands its value over as JSON. A thrown exception, an
// undefined value or unparsable text all reach `done` as null. The script has to be an expression,
// because it becomes the argument of `JSON.stringify`.
void eval_json(WebKitWebView* view, const std::string& script, std::function<void(json)> done) {
    auto* cb = new std::function<void(json)>(std::move(done));
    const std::string wrapped = "JSON.stringify(" + script + ")";
    webkit_web_view_evaluate_javascript(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            // Takes back the heap copy made for the C callback, so it is freed once `done` has
            // run.
            std::unique_ptr<std::function<void(json)>> f(static_cast<std::function<void(json)>*>(data));
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
            json out;
            if (value && jsc_value_is_string(value)) {
                gchar* s = jsc_value_to_string(value);
                // Parses with exceptions off, since one must not unwind through the C code that
                // called this; bad text gives a discarded value, turned into null below.
                out = json::parse(s, nullptr, false);
                g_free(s);
            }
            if (value) g_object_unref(value);
            (*f)(out.is_discarded() ? json() : out);
        },
        cb);
}

// Evaluates `script` until it gives something other than null, then calls `done` once. With 1200
// tries, 20 ms apart, it waits at least 24 s before giving up and passing null. False counts as an
// answer, so conditions are written as `? true : null`.
void poll(WebKitWebView* view, const std::string& script, std::function<void(json)> done, int tries = 1200) {
    eval_json(view, script, [=](json v) {
        if (!v.is_null() || tries <= 0) {
            done(v);
            return;
        }
        g_timeout_add(
            20,
            [](gpointer p) -> gboolean {
                // The closure is owned here and deleted after its single run; G_SOURCE_REMOVE
                // keeps the timer from firing again with the freed pointer.
                std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
                (*f)();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>([=] { poll(view, script, done, tries - 1); }));
    });
}

void load(WebKitWebView* view, const std::string& path, std::function<void()> ready) {
    webkit_web_view_load_uri(view, ("brackwen://app" + path).c_str());
    // Comparing with the new path keeps a value left by the previous page from counting as ready.
    // `dump()` turns the path into a quoted, escaped script literal.
    poll(view, "window.__ready === " + json(path).dump() + " ? true : null", [ready](json) { ready(); });
}

// The bare peer: the same page setup and file settings, printed directly.
void bare_print(WebKitWebView* view, const std::string& path, std::function<void(double)> done) {
    WebKitPrintOperation* op = webkit_print_operation_new(view);
    GtkPageSetup* setup = brackwen::app::pdf_export::new_pdf_page_setup();
    GtkPrintSettings* settings = brackwen::app::pdf_export::new_pdf_print_settings(path);
    webkit_print_operation_set_page_setup(op, setup);
    webkit_print_operation_set_print_settings(op, settings);
    // The operation holds its own references after the two setters, so the ones owned here are
    // dropped.
    g_object_unref(setup);
    g_object_unref(settings);
    struct Pending {
        double t0;
        std::function<void(double)> done;
    };
    // The clock starts after the page setup and settings are built, so `took` covers the print
    // alone. The finished handler owns and deletes this record.
    auto* pending = new Pending{now_ms(), std::move(done)};
    g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation* o, gpointer data) {
                         std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                         const double took = now_ms() - p->t0;
                         // Drops the reference from `webkit_print_operation_new`; the signal
                         // emission keeps the object alive until the handler returns. The time was
                         // taken before this.
                         g_object_unref(o);
                         p->done(took);
                     }),
                     pending);
    webkit_print_operation_print(op);
}

// Starts the export in the page and polls for its result. The page takes the time itself, so the
// 20 ms polling step doesn't add to it. A failure string or a poll that ran out is reported as -1.
void command_print(WebKitWebView* view, const std::string& path, std::function<void(double)> done) {
    // The inner parentheses make the comma expression a single argument with the value 0; without
    // them the 0 would become the second argument of `JSON.stringify`. The export's promise isn't
    // awaited here.
    eval_json(view, "(window.__timedExport(" + json(path).dump() + "), 0)", [=](json) {
        poll(view, "window.__took === undefined ? null : window.__took", [done](json took) {
            done(took.is_number() ? took.get<double>() : -1);
        });
    });
}

std::uint64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Whether pdftotext reads the sample's 文 and 日 back as themselves.
bool text_survives(const std::string& path) {
    gchar* out = nullptr;
    const gchar* argv[] = {"pdftotext", "-enc", "UTF-8", path.c_str(), "-", nullptr};
    // The arguments go to the program directly, without a shell, so the path needs no quoting. The
    // `-` argument sends the text to standard output, which is collected in `out`.
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                      nullptr, nullptr, nullptr))
        return false;
    const std::string text = out ? out : "";
    g_free(out);
    // All three samples must be found, the Korean one included.
    return text.find("文字") != std::string::npos && text.find("日本") != std::string::npos &&
           text.find("한국어") != std::string::npos;
}

// Takes a copy, so the recorded order of the rounds survives the sort. An even count gives the
// upper middle value: of four, index 2, the third smallest. No values give 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Shared by the chained callbacks, which keep it alive through their copies of the pointer. Equal
// indexes in `command` and `bare` belong to the same round.
struct Run {
    std::string dir;
    int rounds;
    std::vector<double> command, bare;
    json stacks = json::array();
};

// Handles one stack per call and calls itself for the next from the print's callback, so the
// single view never has two loads or prints under way. Past the last stack it prints the result
// line and closes the window.
void measure_stacks(WebKitWebView* view, std::shared_ptr<Run> run, std::size_t i) {
    if (i == kStacks.size()) {
        const double c = median(run->command), b = median(run->bare);
        const json line = {{"pages", 10},
                           {"rounds", run->rounds},
                           {"command_ms", run->command},
                           {"bare_ms", run->bare},
                           {"command_median_ms", c},
                           {"bare_median_ms", b},
                           {"ratio", b > 0 ? c / b : 0},
                           {"cjk_sample", run->stacks}};
        std::printf("%s\n", line.dump().c_str());
        // Flushed before the window closes, so the line is out however the host ends the process.
        std::fflush(stdout);
        // Closed as its close button would, so the host ends its own way.
        GdkEvent* ev = gdk_event_new(GDK_DELETE);
        // `gdk_event_free` releases the event's window, so the event needs a reference of its own.
        ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(view)))));
        ev->any.send_event = TRUE;
        gtk_main_do_event(ev);
        gdk_event_free(ev);
        return;
    }
    const std::string page = "/__bench/cjk-" + std::to_string(i) + ".html";
    load(view, page, [=] {
        const std::string out = run->dir + "/cjk-" + std::to_string(i) + ".pdf";
        bare_print(view, out, [=](double) {
            run->stacks.push_back(
                {{"stack", kStacks[i].first}, {"bytes", file_size(out)}, {"text_survives", text_survives(out)}});
            measure_stacks(view, run, i + 1);
        });
    });
}

// Round r: the command, then the bare print; round 0 warms both up.
void measure_round(WebKitWebView* view, std::shared_ptr<Run> run, int r) {
    // Rounds run from 0 to `rounds` inclusive: with 5, six pairs are printed and five recorded.
    if (r > run->rounds) {
        measure_stacks(view, run, 0);
        return;
    }
    const std::string base = run->dir + "/ten-" + std::to_string(r);
    command_print(view, base + "-command.pdf", [=](double c) {
        bare_print(view, base + "-bare.pdf", [=](double b) {
            if (r > 0) {
                run->command.push_back(c);
                run->bare.push_back(b);
            }
            measure_round(view, run, r + 1);
        });
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: brackwen-pdf-bench <work dir> [rounds]\n");
        return 2;
    }
    auto run = std::make_shared<Run>();
    run->dir = argv[1];
    // Text that isn't a number reads as 0 and is raised to 1, so at least one round is recorded.
    run->rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    brackwen::app::HostOptions options;
    options.main_page = "brackwen://app/__bench/ten.html";
    options.extra_assets = bench_asset;
    options.on_ready = [run](DesktopHost& host) {
        WebKitWebView* view = host.view_of("main");
        // The host loads the main page itself, so this only waits for it to be ready; the rounds
        // then reuse that page without reloading.
        poll(view, "window.__ready === '/__bench/ten.html' ? true : null",
             [=](json) { measure_round(view, run, 0); });
    };
    return brackwen::app::run_desktop_app(std::move(options));
}
