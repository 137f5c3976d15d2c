#include "app/x11_window.h"

#include <gtk/gtk.h>

// Last: Xlib defines macros (such as Status) that clash with other headers.
#include <gdk/gdkx.h>

namespace brackwen::app {

std::optional<unsigned long> x11_window_id(GtkWindow* window) {
    GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
    return static_cast<unsigned long>(GDK_WINDOW_XID(gdk));
}

}  // namespace brackwen::app
