#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace brackwen::app {

// Shows the view's script dialogs (alert, confirm, prompt and the question
// before leaving a page, raised by the frames a page shows) as the program's
// own dialog over `parent`, titled with its name, instead of WebKit's, which
// is titled "JavaScript - " and the page's address.
void own_script_dialogs(WebKitWebView* view, GtkWindow* parent);

}  // namespace brackwen::app
