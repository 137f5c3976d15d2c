/*
 * Turns presses on a window's edges into resizes and GTK drag signals into JSON text for a
 * callback. Each band stores its edge and cursor name on the widget itself, so captureless
 * handlers serve every band: one sets the cursor at realization, the other starts the resize on a
 * press. The drag handlers share one heap context, whose flag tells the first motion from later
 * ones and silences a leave that no motion came before.
 */
#include "app/window_chrome.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace brackwen::app {
namespace {

using nlohmann::json;

constexpr int kEdge = 6;  // resize band of the undecorated window, logical px

// A captureless lambda as a signal handler.
template <typename F>
GCallback to_callback(F* f) {
    // The cast drops the handler's type, so the compiler no longer checks it against the signal:
    // parameters and return type must be matched by hand.
    return reinterpret_cast<GCallback>(f);
}

std::vector<std::string> uri_list_paths(const gchar* const* uris) {
    std::vector<std::string> paths;
    // A null list, which GTK returns for data without URIs, gives no paths. An entry that is not a
    // local file URI is skipped, so the result can be shorter than the input.
    for (auto p = uris; p && *p; ++p) {
        gchar* path = g_filename_from_uri(*p, nullptr, nullptr);
        if (path) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    return paths;
}

}  // namespace

std::vector<GtkWidget*> add_resize_bands(GtkOverlay* overlay) {
    std::vector<GtkWidget*> added;
    struct Band {
        GdkWindowEdge edge;
        GtkAlign h, v;
        int w, hgt;
        const char* cursor;
    };
    // The corners come last because a later overlay lies above an earlier one: their 12 by 12
    // squares cover the ends of the 6 px sides, so a press there resizes both ways. A size of -1
    // leaves that axis to the FILL alignment.
    const Band bands[] = {
        {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kEdge, "n-resize"},
        {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kEdge, "s-resize"},
        {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, kEdge, -1, "w-resize"},
        {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, kEdge, -1, "e-resize"},
        {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, kEdge * 2, kEdge * 2, "nw-resize"},
        {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, kEdge * 2, kEdge * 2, "ne-resize"},
        {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, kEdge * 2, kEdge * 2, "sw-resize"},
        {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, kEdge * 2, kEdge * 2, "se-resize"},
    };
    for (const auto& b : bands) {
        GtkWidget* box = gtk_event_box_new();
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
        gtk_widget_set_halign(box, b.h);
        gtk_widget_set_valign(box, b.v);
        gtk_widget_set_size_request(box, b.w, b.hgt);
        gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK);
        // GDK_WINDOW_EDGE_NORTH_WEST is 0 and is stored as a null pointer; reading it back gives 0
        // again, so that corner needs no special case.
        g_object_set_data(G_OBJECT(box), "brackwen-edge", GINT_TO_POINTER(static_cast<int>(b.edge)));
        g_object_set_data(G_OBJECT(box), "brackwen-cursor", const_cast<char*>(b.cursor));
        // GTK runs the widget's own realize code first, so the input window exists by the time
        // this handler looks for it.
        g_signal_connect(box, "realize", to_callback(+[](GtkWidget* w, gpointer) {
                             GdkWindow* gw = gtk_widget_get_window(w);
                             auto* cursor = gdk_cursor_new_from_name(
                                 gtk_widget_get_display(w),
                                 static_cast<const char*>(g_object_get_data(G_OBJECT(w), "brackwen-cursor")));
                             // The event box is input-only: its own window
                             // carries the cursor.
                             GList* children = gdk_window_get_children(gw);
                             // The window searched is the parent's, and its children can belong to
                             // other widgets; the user data names the owner, so only this band's
                             // window gets the cursor.
                             for (GList* c = children; c; c = c->next) {
                                 gpointer owner = nullptr;
                                 gdk_window_get_user_data(GDK_WINDOW(c->data), &owner);
                                 if (owner == w) gdk_window_set_cursor(GDK_WINDOW(c->data), cursor);
                             }
                             g_list_free(children);
                             if (cursor) g_object_unref(cursor);
                         }),
                         nullptr);
        g_signal_connect(box, "button-press-event",
                         to_callback(+[](GtkWidget* w, GdkEventButton* e, gpointer) -> gboolean {
                             // A double click also sends GDK_2BUTTON_PRESS, which must not start
                             // another resize.
                             if (e->button != 1 || e->type != GDK_BUTTON_PRESS) return FALSE;
                             auto edge = static_cast<GdkWindowEdge>(
                                 GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "brackwen-edge")));
                             gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(w)), edge, 1,
                                                          static_cast<int>(e->x_root),
                                                          static_cast<int>(e->y_root), e->time);
                             return TRUE;
                         }),
                         nullptr);
        gtk_overlay_add_overlay(overlay, box);
        added.push_back(box);
    }
    return added;
}

void add_drop_events(WebKitWebView* web_view, std::function<void(std::string payload_json)> emit) {
    GtkWidget* view = GTK_WIDGET(web_view);
    struct Ctx {
        std::function<void(std::string)> emit;
        bool dragging_in = false;
    };
    // The drag-motion closure owns the context and deletes it when it is destroyed; the other two
    // handlers borrow the pointer, so drag-motion must not be disconnected alone.
    auto* ctx = new Ctx{std::move(emit)};
    g_signal_connect_data(
        view, "drag-motion",
        to_callback(+[](GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer p) -> gboolean {
            auto* c = static_cast<Ctx*>(p);
            const char* type = c->dragging_in ? "over" : "enter";
            c->dragging_in = true;
            json payload = {{"type", type}, {"paths", json::array()}, {"position", {{"x", x}, {"y", y}}}};
            c->emit(payload.dump());
            // TRUE would end the emission here and keep WebKit's own handler from seeing the
            // motion.
            return FALSE;
        }),
        ctx, [](gpointer p, GClosure*) { delete static_cast<Ctx*>(p); }, GConnectFlags(0));
    g_signal_connect(view, "drag-leave", to_callback(+[](GtkWidget*, GdkDragContext*, guint, gpointer p) {
                         auto* c = static_cast<Ctx*>(p);
                         if (!c->dragging_in) return;
                         c->dragging_in = false;
                         c->emit(R"({"type":"leave","paths":[],"position":null})");
                     }),
                     ctx);
    g_signal_connect(
        view, "drag-data-received",
        to_callback(+[](GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint,
                        gpointer p) {
            auto* c = static_cast<Ctx*>(p);
            gchar** uris = gtk_selection_data_get_uris(data);
            auto paths = uri_list_paths(uris);
            g_strfreev(uris);
            // Data without local files, such as dragged text, sends nothing and leaves the flag as
            // it was.
            if (paths.empty()) return;
            c->dragging_in = false;
            json payload = {{"type", "drop"}, {"paths", paths}, {"position", {{"x", x}, {"y", y}}}};
            c->emit(payload.dump());
        }),
        ctx);
}

}  // namespace brackwen::app
