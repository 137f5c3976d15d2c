// The window and web view operations of the page's framework: rows of the
// command table that run on the main thread for the calling window. Sizes
// and positions cross the bridge in physical pixels.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "app/operation_rows.h"
#include "app/operations.h"

namespace brackwen::app {

namespace {

using commands::Reply;
using nlohmann::json;

// The calling window as its rows read it.
struct WindowCall {
    GtkWindow* window;
    GdkWindow* gdk;  // null before the window is realized
    int scale;
    GdkWindowState state;
    WebKitWebView* view;
    // Refers to the row's own copy of the arguments, so a body must not keep the call after it
    // returns.
    const json& args;

    // GTK measures in logical pixels: 800 by 600 at scale 2 is sent as 1600 by 1200.
    json size(int width, int height) const { return {{"width", width * scale}, {"height", height * scale}}; }
    json point(int x, int y) const { return {{"x", x * scale}, {"y", y * scale}}; }
    bool has(GdkWindowState bit) const { return (state & bit) != 0; }
    GdkDisplay* display() const { return gtk_widget_get_display(GTK_WIDGET(window)); }
    // The frame around the window, decorations included; none before the
    // window is realized.
    std::optional<GdkRectangle> frame() const {
        if (!gdk) return std::nullopt;
        GdkRectangle r;
        gdk_window_get_frame_extents(gdk, &r);
        return r;
    }
};

using WindowBody = std::function<Reply(const WindowCall&)>;

// The minimum is kept on the window because GTK 3 has no getter for geometry hints; both sizes
// share one pointer-sized value, width above height.
constexpr const char* kMinimumSizeKey = "brackwen-minimum-size";

WindowSize minimum_size_of(GtkWindow* window) {
    // Undoes the packing of set_window_minimum_size: 800 by 600 is stored as 52429400, whose upper
    // part is 800 and whose low 16 bits are 600. A window without a stored minimum gives a null
    // pointer and so 0 by 0.
    const auto packed = reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(window), kMinimumSizeKey));
    return {static_cast<int>(packed >> 16), static_cast<int>(packed & 0xFFFF)};
}

// The work area of the monitor that shows the window (the primary one, or
// the first, before it is shown); empty when the display has no monitor.
WindowSize work_area_of(const WindowCall& c) {
    GdkDisplay* display = c.display();
    GdkMonitor* monitor = c.gdk ? gdk_display_get_monitor_at_window(display, c.gdk) : nullptr;
    // A display need not name a primary monitor, hence the first one as the last resort.
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    return {work.width, work.height};
}

// Wraps a body so that it runs on a fresh snapshot of the window named by the label; a label
// without a window is answered with an error before the body runs. The row keeps a reference to
// the host, so the host must outlive the table.
void window_row(commands::CommandTable& table, WindowHost& host, std::string name, WindowBody body) {
    bind_main_row(table, std::move(name), [&host, body = std::move(body)](std::string label, json args) {
        GtkWindow* w = host.window_of(label);
        if (!w) return Reply::error("window " + label + " is not open");
        // Null until the window is realized; the state then has no flags set, so queries such as
        // window.is_maximized answer false.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        const WindowCall call{w,
                              gdk,
                              gtk_widget_get_scale_factor(GTK_WIDGET(w)),
                              gdk ? gdk_window_get_state(gdk) : GdkWindowState(0),
                              host.view_of(label),
                              args};
        return body(call);
    });
}

// Converts by the monitor's own scale factor, not the window's: a logical width of 1920 at scale 2
// is reported as 3840. A null monitor becomes JSON null, so callers can pass on a failed lookup
// unchecked.
json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    GdkRectangle geo, work;
    gdk_monitor_get_geometry(monitor, &geo);
    gdk_monitor_get_workarea(monitor, &work);
    const int s = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    // A JSON string cannot be built from a null char pointer, so a monitor without a model name
    // needs the explicit null.
    return {{"name", model ? json(model) : json(nullptr)},
            {"position", {{"x", geo.x * s}, {"y", geo.y * s}}},
            {"size", {{"width", geo.width * s}, {"height", geo.height * s}}},
            {"workArea",
             {{"position", {{"x", work.x * s}, {"y", work.y * s}}},
              {"size", {{"width", work.width * s}, {"height", work.height * s}}}}},
            {"scaleFactor", s}};
}

// Asks the window to close as the window manager would, so that the close
// runs the same handlers; a turn of the loop after the reply.
void send_delete_event(WindowHost& host, GtkWindow* target) {
    host.post([target] {
        GdkEvent* ev = gdk_event_new(GDK_DELETE);
        // gdk_event_free drops a reference to the event's window, so the event must hold one of
        // its own.
        ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(target))));
        ev->any.send_event = TRUE;
        // Emits delete-event on the window: a handler that returns TRUE keeps it open, otherwise
        // GTK destroys it.
        gtk_main_do_event(ev);
        gdk_event_free(ev);
    });
}

// Registers the rows that read the window without changing it. The yes/no questions share one
// table and one loop because they differ only in their predicate; the rest build their own values.
void bind_state_queries(commands::CommandTable& table, WindowHost& host) {
    const std::pair<const char*, std::function<bool(const WindowCall&)>> flags[] = {
        {"window.is_maximized", [](const WindowCall& c) { return c.has(GDK_WINDOW_STATE_MAXIMIZED); }},
        {"window.is_minimized", [](const WindowCall& c) { return c.has(GDK_WINDOW_STATE_ICONIFIED); }},
        {"window.is_fullscreen", [](const WindowCall& c) { return c.has(GDK_WINDOW_STATE_FULLSCREEN); }},
        {"window.is_always_on_top", [](const WindowCall& c) { return c.has(GDK_WINDOW_STATE_ABOVE); }},
        {"window.is_focused", [](const WindowCall& c) { return gtk_window_is_active(c.window) != FALSE; }},
        {"window.is_visible",
         [](const WindowCall& c) { return gtk_widget_get_visible(GTK_WIDGET(c.window)) != FALSE; }},
        {"window.is_decorated",
         [](const WindowCall& c) { return gtk_window_get_decorated(c.window) != FALSE; }},
        {"window.is_resizable",
         [](const WindowCall& c) { return gtk_window_get_resizable(c.window) != FALSE; }},
        {"window.is_maximizable", [](const WindowCall&) { return true; }},
        {"window.is_minimizable", [](const WindowCall&) { return true; }},
        {"window.is_closable", [](const WindowCall&) { return true; }},
        {"window.is_enabled", [](const WindowCall&) { return true; }},
    };
    // The table is local, so each row copies its predicate. The constant answers also pass through
    // window_row and so still give an error for a window that is not open.
    for (const auto& flag : flags) {
        window_row(table, host, flag.first,
                   [read = flag.second](const WindowCall& c) { return flag_reply(read(c)); });
    }
    for (const char* name : {"window.theme", "window.activity_name", "window.scene_identifier"}) {
        window_row(table, host, name, [](const WindowCall&) { return value_reply(nullptr); });
    }
    window_row(table, host, "window.title", [](const WindowCall& c) {
        const char* title = gtk_window_get_title(c.window);
        return value_reply(title ? title : "");
    });
    window_row(table, host, "window.scale_factor", [](const WindowCall& c) { return value_reply(c.scale); });
    window_row(table, host, "window.inner_size", [](const WindowCall& c) {
        int width = 0, height = 0;
        gtk_window_get_size(c.window, &width, &height);
        return value_reply(c.size(width, height));
    });
    window_row(table, host, "window.outer_size", [](const WindowCall& c) {
        int width = 0, height = 0;
        gtk_window_get_size(c.window, &width, &height);
        // Before realization there is no frame to measure, so the inner size stands in for the
        // outer one.
        if (const auto frame = c.frame()) return value_reply(c.size(frame->width, frame->height));
        return value_reply(c.size(width, height));
    });
    window_row(table, host, "window.inner_position", [](const WindowCall& c) {
        int x = 0, y = 0;
        if (c.gdk) gdk_window_get_origin(c.gdk, &x, &y);
        return value_reply(c.point(x, y));
    });
    window_row(table, host, "window.outer_position", [](const WindowCall& c) {
        const auto frame = c.frame();
        return value_reply(frame ? c.point(frame->x, frame->y) : c.point(0, 0));
    });
    window_row(table, host, "window.cursor_position", [](const WindowCall& c) {
        // The pointer position is in logical pixels of the screen and is scaled by the calling
        // window's factor; without a seat the answer is 0, 0.
        GdkSeat* seat = gdk_display_get_default_seat(c.display());
        int x = 0, y = 0;
        if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        return value_reply(c.point(x, y));
    });
    // The host finds a window and its view by the same label, so both names share one list.
    for (const char* name : {"window.get_all_windows", "webview.get_all_webviews"}) {
        window_row(table, host, name,
                   [&host](const WindowCall&) { return value_reply(host.window_labels()); });
    }
}

void bind_monitor_queries(commands::CommandTable& table, WindowHost& host) {
    window_row(table, host, "window.current_monitor", [](const WindowCall& c) {
        return value_reply(
            monitor_json(c.gdk ? gdk_display_get_monitor_at_window(c.display(), c.gdk) : nullptr));
    });
    window_row(table, host, "window.primary_monitor", [](const WindowCall& c) {
        GdkMonitor* m = gdk_display_get_primary_monitor(c.display());
        if (!m && gdk_display_get_n_monitors(c.display()) > 0) m = gdk_display_get_monitor(c.display(), 0);
        return value_reply(monitor_json(m));
    });
    window_row(table, host, "window.available_monitors", [](const WindowCall& c) {
        json list = json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(c.display()); ++i)
            list.push_back(monitor_json(gdk_display_get_monitor(c.display(), i)));
        return value_reply(list);
    });
    window_row(table, host, "window.monitor_from_point", [](const WindowCall& c) {
        // A missing coordinate counts as 0. The point is physical and GDK wants logical pixels, so
        // 3001 at scale 2 becomes 1500; a point outside the monitors gives a nearby one.
        const int x = int_arg(c.args, "x").value_or(0), y = int_arg(c.args, "y").value_or(0);
        return value_reply(
            monitor_json(gdk_display_get_monitor_at_point(c.display(), x / c.scale, y / c.scale)));
    });
}

// Registers the rows that act on the window. Minimizing, maximizing and moving are requests to the
// window manager, so a reply means that the request was made, not that the change has happened.
void bind_window_changes(commands::CommandTable& table, WindowHost& host) {
    window_row(table, host, "window.minimize", [](const WindowCall& c) {
        gtk_window_iconify(c.window);
        return unit_reply();
    });
    window_row(table, host, "window.maximize", [](const WindowCall& c) {
        gtk_window_maximize(c.window);
        return unit_reply();
    });
    for (const char* name : {"window.toggle_maximize", "window.internal_toggle_maximize"}) {
        window_row(table, host, name, [](const WindowCall& c) {
            // Goes by the state last reported for the window, read when the call began.
            if (c.has(GDK_WINDOW_STATE_MAXIMIZED)) {
                gtk_window_unmaximize(c.window);
            } else {
                gtk_window_maximize(c.window);
            }
            return unit_reply();
        });
    }
    window_row(table, host, "window.close", [&host](const WindowCall& c) {
        send_delete_event(host, c.window);
        return unit_reply();
    });
    window_row(table, host, "window.start_dragging", [](const WindowCall& c) {
        // The page's press event is not at hand here, so the pointer position is read from the
        // device and button 1 is assumed. Outside an event, GTK gives GDK_CURRENT_TIME as the
        // time.
        GdkSeat* seat = gdk_display_get_default_seat(c.display());
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        int x = 0, y = 0;
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(c.window, 1, x, y, gtk_get_current_event_time());
        return unit_reply();
    });
    window_row(table, host, "window.set_size", [](const WindowCall& c) {
        const auto width = int_arg(c.args, "width"), height = int_arg(c.args, "height");
        // Tests presence, not value: a width of 0 passes and is left to the fitting below.
        if (!width || !height)
            return Reply::error("invalid args for window.set_size: expected width and height");
        // The three sizes are all logical: 1601 by 1200 at scale 2 enters the fitting as 800 by
        // 600, next to the minimum that set_window_minimum_size stored and the monitor's work
        // area.
        const WindowSize size =
            fit_window_size({*width / c.scale, *height / c.scale}, minimum_size_of(c.window), work_area_of(c));
        gtk_window_resize(c.window, size.width, size.height);
        return unit_reply();
    });
    window_row(table, host, "window.set_min_size", [](const WindowCall& c) {
        const auto width = int_arg(c.args, "width"), height = int_arg(c.args, "height");
        if (!width || !height) {
            return Reply::error("invalid args for window.set_min_size: expected width and height");
        }
        // A minimum larger than the screen would force the same huge window.
        const WindowSize area = work_area_of(c);
        // The empty second argument keeps the present minimum out of the fitting, so a new minimum
        // can be lower than the old one.
        const WindowSize minimum = fit_window_size({*width / c.scale, *height / c.scale}, {}, area);
        set_window_minimum_size(c.window, minimum.width, minimum.height);
        return unit_reply();
    });
    window_row(table, host, "window.set_position", [](const WindowCall& c) {
        const auto x = int_arg(c.args, "x"), y = int_arg(c.args, "y");
        if (!x || !y) return Reply::error("invalid args for window.set_position: expected x and y");
        // The division rounds toward zero: -3 at scale 2 becomes -1. With GTK's default gravity
        // the point places the corner of the frame, the one window.outer_position reports.
        gtk_window_move(c.window, *x / c.scale, *y / c.scale);
        return unit_reply();
    });
}

void bind_webview_operations(commands::CommandTable& table, WindowHost& host) {
    window_row(table, host, "webview.webview_size", [](const WindowCall& c) {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(c.view), &a);
        return value_reply(c.size(a.width, a.height));
    });
    window_row(table, host, "webview.webview_position", [](const WindowCall&) {
        return value_reply(json{{"x", 0}, {"y", 0}});
    });
    window_row(table, host, "webview.internal_toggle_devtools", [](const WindowCall& c) {
#ifndef NDEBUG
        // With NDEBUG defined the row still exists and replies as usual but does nothing, so the
        // page needs no separate case for such builds.
        webkit_web_inspector_show(webkit_web_view_get_inspector(c.view));
#else
        (void)c;
#endif
        return unit_reply();
    });
    window_row(table, host, "webview.execute_editing_command", [](const WindowCall& c) {
        // Maps the names the page may send to WebKit's own; a name without an entry is refused and
        // does not reach WebKit. The error text below repeats the list, so a new entry belongs in
        // both.
        static constexpr std::pair<std::string_view, const char*> kCommands[] = {
            {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
            {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
            {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
        };
        const std::string command = string_arg(c.args, "command");
        for (const auto& [key, webkit_name] : kCommands) {
            if (key == command) {
                webkit_web_view_execute_editing_command(c.view, webkit_name);
                return unit_reply();
            }
        }
        return Reply::error("unknown editing command `" + command +
                            "`, expected one of `undo`, `redo`, `cut`, `copy`, `paste`, `select_all`");
    });
}

}  // namespace

void set_window_minimum_size(GtkWindow* window, int width, int height) {
    // Both halves fit 16 bits: minimums come from the host or are fitted to a
    // monitor first.
    width = std::clamp(width, 0, 0xFFFF);
    height = std::clamp(height, 0, 0xFFFF);
    GdkGeometry hints{};
    hints.min_width = width;
    hints.min_height = height;
    // The mask names only the minimum, so GTK ignores the other, zeroed fields.
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    // The shift is done in the pointer-sized unsigned type because 65535 shifted by 16 would
    // overflow a 32-bit int. 0 by 0 packs to a null pointer, which reads back the same as no
    // stored minimum.
    g_object_set_data(G_OBJECT(window), kMinimumSizeKey,
                      reinterpret_cast<gpointer>((static_cast<std::uintptr_t>(width) << 16) |
                                                 static_cast<std::uintptr_t>(height)));
}

// The groups register distinct names and do not depend on each other's order. Their rows hold on
// to the host after this returns.
void bind_window_operations(commands::CommandTable& table, WindowHost& host) {
    bind_state_queries(table, host);
    bind_monitor_queries(table, host);
    bind_window_changes(table, host);
    bind_webview_operations(table, host);
}

}  // namespace brackwen::app
