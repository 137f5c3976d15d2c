#pragma once

#include <optional>

typedef struct _GtkWindow GtkWindow;

namespace brackwen::app {

// The X11 id of a realised window; nothing on another display backend.
std::optional<unsigned long> x11_window_id(GtkWindow* window);

}  // namespace brackwen::app
