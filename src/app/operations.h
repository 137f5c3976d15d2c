#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "commands/dispatcher.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace brackwen::app {

// What the host's own command rows (window operations, dialogs, framework
// operations) need of the running host. The rows run on the main thread.
class WindowHost : public AppHandle, public commands::MainExecutor {
  public:
    // The window and web view of `label`; null when it is not open.
    virtual GtkWindow* window_of(const std::string& label) = 0;
    virtual WebKitWebView* view_of(const std::string& label) = 0;
    // Labels of the open windows, in label order.
    virtual std::vector<std::string> window_labels() const = 0;
    // Closes every window and starts the program again once the loop ends.
    virtual void restart() = 0;
    // Opens the window `label` on `page` (an app address); `prepare` sets it
    // up before it is first shown, and a window that accepts no focus is not
    // raised. Null when the host opens no windows of its own.
    virtual GtkWindow* open_window(const std::string& label, const std::string& page, int width, int height,
                                   const std::function<void(GtkWindow*, WebKitWebView*)>& prepare) {
        (void)label, (void)page, (void)width, (void)height, (void)prepare;
        return nullptr;
    }
};

// Sets the minimum size of `window` (logical pixels) and remembers it, so
// that sizes asked of the window later are fitted to it.
void set_window_minimum_size(GtkWindow* window, int width, int height);

// The rows of the windows' framework operations, each named
// "<plugin>.<operation>" and run on the main thread for the calling window.
void bind_window_operations(commands::CommandTable& table, WindowHost& host);  // window.*, webview.*
void bind_dialogs(commands::CommandTable& table, WindowHost& host);            // dialog.*
void bind_framework_operations(commands::CommandTable& table,
                               WindowHost& host);  // app, event, notification, process
// All of the above.
void bind_host_operations(commands::CommandTable& table, WindowHost& host);

// The notification window's commands: show_completion_toast,
// close_completion_toast and focus_main_window. Commands of the table, not
// framework operations, so they stay off the operations' access list.
void bind_completion_toast_operations(commands::CommandTable& table, WindowHost& host);

}  // namespace brackwen::app
