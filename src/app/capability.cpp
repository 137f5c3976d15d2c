/*
 * Decides whether a call from a page reaches the command table, and answers the call itself when
 * it does not. The choice rests on the call's name: a dot marks a framework operation, which must
 * stand in the fixed list below, while a name without a dot skips that list. What passes goes to
 * the table's dispatcher, and a call the dispatcher does not take gets an error text built here.
 * The list is constant data, so one call's outcome leaves no trace here for the next.
 */
#include "app/capability.h"

#include <algorithm>
#include <array>

namespace brackwen::app {

namespace {

// The capability of the windows "main" and "completion-toast".
constexpr std::string_view kAllowed[] = {
    // application
    "app.bundle_type",
    "app.identifier",
    "app.version",
    "app.framework_version",
    "app.supports_multiple_windows",
    "app.register_listener",
    "app.remove_listener",
    // application: what the page tells the host of its settings
    "app.set_remote_agent_address",
    "app.set_interface_language",
    // event
    "event.listen",
    "event.unlisten",
    "event.emit",
    "event.emit_to",
    // image
    "image.new",
    "image.from_bytes",
    "image.from_path",
    "image.rgba",
    "image.size",
    // menu: the default set
    "menu.append",
    "menu.prepend",
    "menu.insert",
    "menu.remove",
    "menu.remove_at",
    "menu.items",
    "menu.popup",
    "menu.text",
    "menu.set_text",
    "menu.set_icon",
    "menu.is_enabled",
    "menu.set_enabled",
    "menu.is_checked",
    "menu.set_checked",
    "menu.set_accelerator",
    "menu.create_default",
    "menu.set_as_app_menu",
    "menu.set_as_window_menu",
    "menu.set_as_help_menu",
    // path
    "path.resolve",
    "path.resolve_directory",
    "path.normalize",
    "path.join",
    "path.dirname",
    "path.extname",
    "path.basename",
    "path.is_absolute",
    // resources
    "resources.close",
    // tray
    "tray.get_by_id",
    "tray.remove_by_id",
    "tray.set_icon",
    "tray.set_menu",
    "tray.set_tooltip",
    "tray.set_title",
    "tray.set_visible",
    "tray.set_temp_dir_path",
    "tray.set_icon_as_template",
    "tray.set_show_menu_on_left_click",
    // webview
    "webview.get_all_webviews",
    "webview.webview_position",
    "webview.webview_size",
    "webview.internal_toggle_devtools",
    // The Edit menu's undo, redo, cut, copy, paste and select all: the page
    // may not read the clipboard itself.
    "webview.execute_editing_command",
    // window: read-only queries
    "window.scale_factor",
    "window.inner_position",
    "window.outer_position",
    "window.inner_size",
    "window.outer_size",
    "window.is_fullscreen",
    "window.is_minimized",
    "window.is_maximized",
    "window.is_focused",
    "window.is_decorated",
    "window.is_resizable",
    "window.is_maximizable",
    "window.is_minimizable",
    "window.is_closable",
    "window.is_visible",
    "window.is_enabled",
    "window.is_always_on_top",
    "window.title",
    "window.theme",
    "window.current_monitor",
    "window.primary_monitor",
    "window.monitor_from_point",
    "window.available_monitors",
    "window.cursor_position",
    "window.get_all_windows",
    "window.activity_name",
    "window.scene_identifier",
    // window: changes
    "window.close",
    "window.minimize",
    "window.maximize",
    "window.toggle_maximize",
    "window.internal_toggle_maximize",
    "window.start_dragging",
    "window.set_size",
    "window.set_min_size",
    "window.set_position",
    // dialog
    "dialog.message",
    "dialog.open",
    "dialog.save",
    // notification: all
    "notification.is_permission_granted",
    "notification.request_permission",
    "notification.notify",
    "notification.show",
    "notification.batch",
    "notification.cancel",
    "notification.get_pending",
    "notification.get_active",
    "notification.remove_active",
    "notification.register_listener",
    "notification.register_action_types",
    "notification.check_permissions",
    "notification.permission_state",
    "notification.create_channel",
    "notification.delete_channel",
    "notification.list_channels",
    // process
    "process.exit",
    "process.restart",
    // updater
    "updater.check",
    "updater.download",
    "updater.install",
    "updater.download_and_install",
};

}  // namespace

// The match covers the whole name and is case-sensitive, with no wildcards: "window." or
// "Window.title" is not enough. A new framework operation therefore needs its own entry in the
// list besides its row in the table, or route_call refuses it.
bool operation_allowed(std::string_view name) {
    // A linear scan needs no sorted order, so the entries can stay grouped by subject.
    return std::find(std::begin(kAllowed), std::end(kAllowed), name) != std::end(kAllowed);
}

std::string not_allowed_text(std::string_view name) {
    // The view is copied into a string first, because a literal and a string_view cannot be joined
    // with +.
    return "Command " + std::string(name) + " not allowed by ACL";
}

std::string not_supported_text(std::string_view name) {
    return "Operation " + std::string(name) + " is not supported on this platform";
}

// For example, "window.title" is listed and goes on to the table, "window.set_title" is not and is
// refused even if the table had a row for it, and "show_completion_toast" has no dot and goes
// straight to the table.
void route_call(const commands::CommandTable& table, commands::CommandCall& call,
                const commands::DispatchEnv& env) {
    // Kept for two uses: it selects the list check before the dispatch and the error text after
    // it.
    const bool operation = is_framework_operation(call.name);
    // This check has to come before the dispatch, since a handler that has started cannot be taken
    // back by a later refusal.
    if (operation && !operation_allowed(call.name)) {
        call.reply.answer(commands::Reply::error(not_allowed_text(call.name)));
        return;
    }
    // Once the dispatcher has taken the call, the reply is its business; going on would answer the
    // same call a second time.
    if (commands::dispatch_command(table, call, env)) return;
    // An operation that gets this far is on the list, so what it lacks is a row and not a
    // permission.
    call.reply.answer(commands::Reply::error(operation ? not_supported_text(call.name)
                                                       : commands::not_found_text(call.name)));
}

}  // namespace brackwen::app
