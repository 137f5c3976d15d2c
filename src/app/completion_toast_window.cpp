// The completion notification window: the rows `show_completion_toast`,
// `close_completion_toast` and `focus_main_window`. They run on the main
// thread; every step that fails answers with its own text and stops.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "app/completion_toast.h"
#include "app/operation_rows.h"
#include "app/operations.h"
#include "base/unicode.h"

// Last: Xlib defines macros (such as Status) that clash with other headers.
#include <gdk/gdkx.h>

namespace brackwen::app {

namespace {

using commands::Reply;

std::optional<ScreenArea> work_area_of(GdkMonitor* monitor) {
    if (!monitor) return std::nullopt;
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    const int s = gdk_monitor_get_scale_factor(monitor);
    return ScreenArea{work.x * s, work.y * s, work.width * s, work.height * s};
}

// The toast's place on the monitor of the main window, else on the primary
// monitor, in physical pixels; nothing when neither can be found.
std::optional<ScreenPoint> compute_completion_toast_position(WindowHost& host) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    std::optional<ScreenArea> main_area;
    if (GtkWindow* main = host.window_of("main")) {
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main)))
            main_area = work_area_of(gdk_display_get_monitor_at_window(display, gdk));
    }
    return choose_completion_toast_position(main_area, work_area_of(gdk_display_get_primary_monitor(display)));
}

// Attributes of the window before it is first shown: no frame, above the
// others, out of the task bar and pager, never taking the focus, drawn with
// an alpha channel under a transparent page.
void prepare_toast_window(GtkWindow* window, WebKitWebView* view, std::optional<ScreenPoint> position) {
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    if (GdkVisual* rgba = screen ? gdk_screen_get_rgba_visual(screen) : nullptr)
        gtk_widget_set_visual(GTK_WIDGET(window), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    if (view) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    gtk_window_set_default_size(window, kCompletionToastWidth / scale, kCompletionToastHeight / scale);
    // A fixed size through the size hints: a window that is merely not
    // resizable takes the web view's natural height (200 px) instead.
    GdkGeometry fixed{};
    fixed.min_width = fixed.max_width = kCompletionToastWidth / scale;
    fixed.min_height = fixed.max_height = kCompletionToastHeight / scale;
    gtk_window_set_geometry_hints(window, nullptr, &fixed, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    if (position) gtk_window_move(window, position->x / scale, position->y / scale);
}

// Size and place an existing window in physical pixels. The window has no
// shadow of its own under GTK 3, so that step has nothing to do.
void place_completion_toast(WindowHost& host, GtkWindow* window) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    gtk_window_resize(window, kCompletionToastWidth / scale, kCompletionToastHeight / scale);
    if (const auto position = compute_completion_toast_position(host))
        gtk_window_move(window, position->x / scale, position->y / scale);
}

// A time stamp the window manager accepts for a focus request made outside
// any input event: the X server's current time.
guint32 user_time(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
    return gtk_get_current_event_time();
}

commands::CommandSpec async_main(const char* name) {
    return {name, commands::Mode::async, "", commands::RunOn::main};
}

}  // namespace

void bind_completion_toast_operations(commands::CommandTable& table, WindowHost& host) {
    namespace arg = commands::arg;
    commands::bind<arg::App, arg::Text, arg::Text, arg::Text, arg::Text>(
        table, async_main("show_completion_toast"), {"", "title", "status", "body", "sessionId"},
        [&host](AppHandle*, std::string title, std::string status, std::string body, std::string session_id) {
            const CompletionToastPayload payload{std::move(title), std::move(status), std::move(body),
                                                 std::move(session_id)};
            GtkWindow* window = host.window_of(kCompletionToastLabel);
            if (!window) {
                // The new page reads its payload from its address.
                const auto position = compute_completion_toast_position(host);
                window = host.open_window(
                    kCompletionToastLabel, build_completion_toast_url(payload), kCompletionToastWidth,
                    kCompletionToastHeight,
                    [position](GtkWindow* w, WebKitWebView* v) { prepare_toast_window(w, v, position); });
                if (!window) return Reply::error("Failed to create completion toast: the window could not be opened");
                place_completion_toast(host, window);
            } else {
                place_completion_toast(host, window);
                host.emit("brackwen-completion-toast-update", serialize_completion_toast_payload(payload));
            }
            gtk_widget_show(GTK_WIDGET(window));
            return flag_reply(true);
        });

    commands::bind<arg::App>(table, async_main("close_completion_toast"), {""}, [&host](AppHandle*) {
        GtkWindow* window = host.window_of(kCompletionToastLabel);
        if (!window) return flag_reply(false);
        gtk_widget_hide(GTK_WIDGET(window));
        gtk_widget_destroy(GTK_WIDGET(window));
        return flag_reply(true);
    });

    commands::bind<arg::App, arg::OptionalText>(
        table, async_main("focus_main_window"), {"", "sessionId"},
        [&host](AppHandle*, std::optional<std::string> session_id) {
            GtkWindow* main = host.window_of("main");
            if (!main) return flag_reply(false);
            gtk_window_deiconify(main);
            gtk_widget_show(GTK_WIDGET(main));
            gtk_window_present_with_time(main, user_time(main));
            const std::string trimmed(session_id ? trim_white_space(*session_id) : std::string_view());
            if (!trimmed.empty()) {
                if (!host.view_of("main"))
                    return Reply::error("Failed to select AI session: the main window has no page");
                host.emit_to("main", "brackwen-select-ai-session", nlohmann::json(trimmed).dump());
            }
            return flag_reply(true);
        });
}

}  // namespace brackwen::app
