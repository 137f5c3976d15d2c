#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.h"
#include "app/operations.h"
#include "commands/dispatcher.h"

namespace brackwen::app {

class DesktopHost;

// How the desktop program starts; the defaults are the real program's. The
// smoke tests use the hooks to add their own pages and watch the window.
struct HostOptions {
    std::vector<std::string> argv;  // the original arguments, for a restart
    std::string main_page = "brackwen://app/index.html";
    // Looked up before the embedded table (test pages only).
    std::function<std::optional<Asset>(std::string_view path)> extra_assets;
    // Adds commands of a test or benchmark to the program's table.
    std::function<void(commands::CommandTable&)> extra_commands;
    // Called once "main" exists and setup has run.
    std::function<void(DesktopHost&)> on_ready;
};

// Runs the desktop program: returns the process exit code.
int run_desktop_app(HostOptions options);

// The running host, for the hooks above and the host's own rows. Main
// thread only.
class DesktopHost : public WindowHost {
  public:
    // The window operations' form, with a set-up step, stays callable here.
    using WindowHost::open_window;
    // Opens a window on `page` (an app address).
    virtual GtkWindow* open_window(const std::string& label, const std::string& page, int width,
                                   int height) = 0;
    // Emits an event to every view (any thread).
    virtual void emit_event(std::string_view name, std::string payload_json) = 0;
};

}  // namespace brackwen::app
