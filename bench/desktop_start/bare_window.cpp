// The bare peer of the desktop start benchmark: one GTK window with one
// WebKitGTK view that loads a one-line page from a custom scheme, with the
// web process's sandbox on, and nothing else.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

// The same start-up milestones as the desktop program's, for the trace.
void mark(const char* what) {
    static const bool on = g_getenv("BRACKWEN_STARTUP_TRACE") != nullptr;
    if (on) std::fprintf(stderr, "[TRACE] startup %s at %lld us\n", what, static_cast<long long>(g_get_monotonic_time()));
}

constexpr char kPage[] = "<!doctype html><html><body><p>A bare web view, drawn.</p></body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
    mark("request /index.html");
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
    webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    mark("host entered");
    gtk_init(&argc, &argv);
    mark("display open");
    WebKitWebContext* context = webkit_web_context_new();
    mark("web context created");
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 760);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    mark("web context ready");
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_COMMITTED) mark("page committed");
                         if (event == WEBKIT_LOAD_FINISHED) mark("page loaded");
                     }),
                     nullptr);
    webkit_web_view_load_uri(view, "bare://page/index.html");
    gtk_widget_show_all(window);
    mark("window shown");
    gtk_main();
    return 0;
}
