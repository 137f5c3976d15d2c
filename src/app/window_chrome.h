#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

// The frame of the undecorated window that GTK does not draw for it: resize
// bands along its edges, and the desktop files dragged over its page.
namespace brackwen::app {

// Adds input-only bands along the edges and corners of the window that holds
// `overlay`: a press starts the window manager's resize from that edge.
// Returns the bands, which the host hides while the window is maximized.
std::vector<GtkWidget*> add_resize_bands(GtkOverlay* overlay);

// Desktop files dragged over the page: enter/over/drop/leave events in
// logical pixels, each handed to `emit` as the payload of the page's
// drag-and-drop event; WebKit still receives the drag afterwards.
void add_drop_events(WebKitWebView* view, std::function<void(std::string payload_json)> emit);

}  // namespace brackwen::app
