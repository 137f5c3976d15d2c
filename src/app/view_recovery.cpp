/*
 * Keeps a web view on the app page by listening to three of its signals. A lost web process or a
 * failed load goes to reload_later, which picks a reload, the stopped page or only a log line by
 * what two budgets still allow. A load that leaves the app origin is refused in the "load-changed"
 * handler, without drawing on those budgets. Loads started here are put off to the next loop turn,
 * so none begins inside a signal handler. The state shared by the handlers belongs to the view and
 * is deleted with it.
 */
#include "app/view_recovery.h"

#include <utility>

#include "app/envelope_check.h"
#include "app/page_settings.h"
#include "app/policy.h"
#include "base/debug_log.h"
#include "base/path_text.h"
#include "base/user_dir.h"

namespace brackwen::app {

namespace {

struct Recovery {
    std::string page;
    std::string label;
    std::function<void(std::string_view)> log;
    ReloadBudget budget;
    // The stopped page itself is shown again at most this often, so a web
    // process that cannot even show it does not keep the host busy.
    ReloadBudget stopped_budget;
    // A page may try to move the top frame as often as it likes: the log
    // takes a few of those lines a minute.
    LogLimiter refusals{10, std::chrono::minutes(1)};
};

// Escapes both kinds of quote as well, so the result fits a quoted attribute and not just element
// text. Working byte by byte leaves UTF-8 intact, since the bytes of a multibyte character never
// equal these ASCII ones.
std::string html_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The debug log's path, or nothing when no user directory resolves.
std::string debug_log_path() {
    const auto home = resolve_user_directory();
    return home ? path_to_text(user_paths::debug_log_file(*home)) : std::string();
}

// Runs `work` with the view on the next turn of the loop, outside the
// signal that asked for it.
void on_next_turn(WebKitWebView* view, std::function<void(WebKitWebView*)> work) {
    struct Pending {
        WebKitWebView* view;
        std::function<void(WebKitWebView*)> work;
    };
    // The added reference keeps the view alive until the job has run, even if its window closes
    // first. GLib calls the last function when the source goes away, whether or not the job ran,
    // so the reference and the job are released there and not in the callback.
    auto* pending = new Pending{WEBKIT_WEB_VIEW(g_object_ref(view)), std::move(work)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* job = static_cast<Pending*>(p);
            job->work(job->view);
            return G_SOURCE_REMOVE;
        },
        pending,
        [](gpointer p) {
            auto* job = static_cast<Pending*>(p);
            g_object_unref(job->view);
            delete job;
        });
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "was ended by the host";
    }
    // Reached for a reason outside the cases above, such as one added by a later WebKit.
    return "ended";
}

// Loads the app page again on the next turn of the loop, outside the signal
// that reported the failure; past the budget, the stopped page.
void reload_later(WebKitWebView* view, Recovery& recovery, const std::string& why) {
    // The second budget is drawn on only once the first is spent. With the defaults of 3 a minute,
    // failures at 0, 10 and 20 s reload the page, those at 30, 40 and 50 s show the stopped page,
    // and one at 55 s is only logged. At 60 s the first slot is free again and a failure reloads.
    if (!recovery.budget.take()) {
        if (!recovery.stopped_budget.take()) {
            recovery.log("window " + recovery.label + ": " + why + "; showing nothing more for now");
            return;
        }
        recovery.log("window " + recovery.label + ": " + why + "; not reloading again so soon, showing why");
        const std::string html =
            stopped_page_html(recovery.page, why, debug_log_path(), page_interface_language());
        const std::string uri = stopped_page_uri(recovery.page);
        // The html and address are captured by value because the job runs after this function has
        // returned.
        on_next_turn(view, [html, uri](WebKitWebView* v) { webkit_web_view_load_html(v, html.c_str(), uri.c_str()); });
        return;
    }
    recovery.log("window " + recovery.label + ": " + why + "; reloading the app page");
    on_next_turn(view, [page = recovery.page](WebKitWebView* v) { webkit_web_view_load_uri(v, page.c_str()); });
}

}  // namespace

// Keeps everything from the first "?" or "#": a page ending in "/index.html?w=2#top" gives
// "/__host/stopped.html?w=2#top", and one with neither adds nothing.
std::string stopped_page_uri(std::string_view page) {
    const auto at = page.find_first_of("?#");
    return std::string(kAppOrigin) + "/__host/stopped.html" +
           std::string(at == std::string_view::npos ? std::string_view() : page.substr(at));
}

namespace {

// The words of the stopped page in one language.
struct StoppedPageText {
    const char* lang;
    const char* heading;
    const char* explanation;
    const char* cause;
    const char* log;
    const char* reload;
};

// The explanation says "within a minute", which matches the default window of ReloadBudget;
// changing that window means changing both languages.
constexpr StoppedPageText kStoppedEnglish{
    "en",
    "This window stopped working",
    "The page of this window ended unexpectedly several times within a minute, so Brackwen stopped reloading it.",
    "Last cause: ",
    "Details are in the debug log: ",
    "Reload",
};

constexpr StoppedPageText kStoppedChinese{
    "zh-CN",
    "此窗口已停止工作",
    "此窗口的页面在一分钟内多次意外结束，Brackwen 已停止重新加载它。",
    "最近的原因：",
    "详细信息见调试日志：",
    "重新加载",
};

}  // namespace

std::string stopped_page_html(std::string_view page, std::string_view why, std::string_view log_path,
                              std::string_view language) {
    // Only the first two letters count, so "zh-TW" also gets the Simplified text; an empty
    // language gets English.
    const StoppedPageText& t = language.substr(0, 2) == "zh" ? kStoppedChinese : kStoppedEnglish;
    // The policy blocks scripts and outside resources and admits just the inline style, which is
    // why Reload is a plain link.
    std::string out = "<!doctype html><html lang=\"" + std::string(t.lang) +
                      "\"><head><meta charset=\"utf-8\">"
                      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
                      "'unsafe-inline'; base-uri 'none'; form-action 'none'\">"
                      "<title>Brackwen</title><style>"
                      "body{font:15px/1.5 system-ui,sans-serif;margin:0;display:flex;align-items:center;"
                      "justify-content:center;min-height:100vh;background:#f4f4f5;color:#18181b}"
                      "main{max-width:36em;padding:2em}h1{font-size:1.3em;margin:0 0 .6em}"
                      "code{word-break:break-all;background:#e4e4e7;padding:.1em .3em;border-radius:3px}"
                      "a.reload{display:inline-block;margin-top:1em;padding:.5em 1.4em;border-radius:6px;"
                      "background:#2563eb;color:#fff;text-decoration:none}</style></head><body><main "
                      "id=\"host-stopped\"><h1>";
    // The fixed texts go in unescaped, so they must stay free of markup characters; the values
    // passed in by the caller are escaped.
    out += t.heading;
    out += "</h1><p>";
    out += t.explanation;
    out += "</p><p>";
    out += t.cause;
    out += "<span class=\"cause\">";
    out += html_escaped(why);
    out += "</span></p>";
    if (!log_path.empty()) {
        out += "<p>";
        out += t.log;
        out += "<code class=\"log-path\">";
        out += html_escaped(log_path);
        out += "</code></p>";
    }
    out += "<a class=\"reload\" href=\"";
    // Escaping turns "&" in the page's query into "&amp;", which the browser reads back as "&", so
    // the link keeps the full address.
    out += html_escaped(page);
    out += "\">";
    out += t.reload;
    out += "</a></main></body></html>";
    return out;
}

bool ReloadBudget::take(std::chrono::steady_clock::time_point now) {
    // Times are added in order, so the oldest is in front and the loop can stop at the first one
    // still inside the window. A time exactly one window old has expired.
    while (!recent_.empty() && now - recent_.front() >= window_)
        recent_.pop_front();
    // A refused call is not recorded, so repeated failures do not lengthen the wait for the next
    // free slot.
    if (recent_.size() >= max_) return false;
    recent_.push_back(now);
    return true;
}

bool load_failure_needs_reload(const GError* error) {
    if (!error) return true;
    if (error->domain == WEBKIT_POLICY_ERROR) return false;
    // Stopping a load, as the "load-changed" handler does on a refusal, is itself reported as a
    // cancelled load; without this test each such refusal would use up a reload.
    if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return false;
    return true;
}

void recover_view_on_failure(WebKitWebView* view, std::string page, std::string label,
                             std::function<void(std::string_view)> log) {
    // Both budgets are spelled out because their constructor is explicit, which rules out leaving
    // them to default in this list; refusals takes its own default.
    auto* recovery =
        new Recovery{std::move(page), std::move(label), std::move(log), ReloadBudget(), ReloadBudget()};
    // The handlers below hold this bare pointer, so the key must not be set again on the same
    // view: that would delete the object while they still use it.
    g_object_set_data_full(G_OBJECT(view), "brackwen-recovery", recovery,
                           [](gpointer p) { delete static_cast<Recovery*>(p); });
    // Connected before the host's own handlers: a refused load is stopped
    // before they take it for a new document.
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer p) {
                         // A finished load has nothing left to stop, so this event passes on
                         // whatever the address.
                         if (event == WEBKIT_LOAD_FINISHED) return;
                         const char* uri = webkit_web_view_get_uri(v);
                         if (uri && is_app_uri(uri)) return;
                         auto* r = static_cast<Recovery*>(p);
                         // The limiter holds back only the log line; the load is refused either
                         // way. The address is cut to 200 bytes, as a data: address can be very
                         // long.
                         if (auto line = r->refusals.admit("window " + r->label + ": refused a top-frame load of " +
                                                           std::string(uri ? uri : "(none)").substr(0, 200)))
                             r->log(*line);
                         g_signal_stop_emission_by_name(v, "load-changed");
                         // Once committed, the foreign document has replaced the page, so stopping
                         // would leave it in place. The earlier events can still be stopped, which
                         // keeps the current page.
                         if (event == WEBKIT_LOAD_COMMITTED) {
                             // Too late to stop: the app page comes back instead.
                             on_next_turn(v, [page = r->page](WebKitWebView* view) {
                                 webkit_web_view_load_uri(view, page.c_str());
                             });
                         } else {
                             webkit_web_view_stop_loading(v);
                         }
                     }),
                     recovery);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer p) {
                         auto* r = static_cast<Recovery*>(p);
                         reload_later(v, *r, std::string("web process ") + termination_reason(reason));
                     }),
                     recovery);
    g_signal_connect(
        view, "load-failed",
        G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent, gchar* uri, GError* error, gpointer p) -> gboolean {
            if (!load_failure_needs_reload(error)) return FALSE;
            auto* r = static_cast<Recovery*>(p);
            reload_later(v, *r,
                         std::string("top-frame load of ") + (uri ? uri : "(none)") +
                             " failed: " + (error ? error->message : "unknown error"));
            // FALSE leaves the failure open to later handlers and WebKit's own handling; the
            // reload queued above follows on a later turn.
            return FALSE;
        }),
        recovery);
}

}  // namespace brackwen::app
