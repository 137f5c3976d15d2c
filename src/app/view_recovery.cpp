#include "app/view_recovery.h"

#include <utility>

namespace brackwen::app {

namespace {

struct Recovery {
    std::string page;
    std::string label;
    std::function<void(std::string_view)> log;
    ReloadBudget budget;
};

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "was ended by the host";
    }
    return "ended";
}

// Loads the app page again on the next turn of the loop, outside the signal
// that reported the failure.
void reload_later(WebKitWebView* view, Recovery& recovery, const std::string& why) {
    if (!recovery.budget.take()) {
        recovery.log("window " + recovery.label + ": " + why + "; not reloading again so soon");
        return;
    }
    recovery.log("window " + recovery.label + ": " + why + "; reloading the app page");
    struct Pending {
        WebKitWebView* view;
        std::string page;
    };
    auto* pending = new Pending{WEBKIT_WEB_VIEW(g_object_ref(view)), recovery.page};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* job = static_cast<Pending*>(p);
            webkit_web_view_load_uri(job->view, job->page.c_str());
            return G_SOURCE_REMOVE;
        },
        pending,
        [](gpointer p) {
            auto* job = static_cast<Pending*>(p);
            g_object_unref(job->view);
            delete job;
        });
}

}  // namespace

bool ReloadBudget::take(std::chrono::steady_clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= window_)
        recent_.pop_front();
    if (recent_.size() >= max_) return false;
    recent_.push_back(now);
    return true;
}

bool load_failure_needs_reload(const GError* error) {
    if (!error) return true;
    if (error->domain == WEBKIT_POLICY_ERROR) return false;
    if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return false;
    return true;
}

void recover_view_on_failure(WebKitWebView* view, std::string page, std::string label,
                             std::function<void(std::string_view)> log) {
    auto* recovery = new Recovery{std::move(page), std::move(label), std::move(log), ReloadBudget()};
    g_object_set_data_full(G_OBJECT(view), "brackwen-recovery", recovery,
                           [](gpointer p) { delete static_cast<Recovery*>(p); });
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
            return FALSE;
        }),
        recovery);
}

}  // namespace brackwen::app
