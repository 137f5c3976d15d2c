// The application, event, notification and process operations of the page's
// framework, as main-thread rows of the command table.
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "app/bridge.h"
#include "app/operation_rows.h"
#include "app/operations.h"
#include "app/page_settings.h"
#include "app/policy.h"
#include "app/update/updater.h"
#include "base/debug_log.h"
#include "commands/shutdown.h"

namespace brackwen::app {

namespace {

using commands::Reply;
using nlohmann::json;

bool notification_service_answers() {
    if (!notify_is_initted() && !notify_init("Brackwen")) return false;
    gchar *name = nullptr, *vendor = nullptr, *version = nullptr, *spec = nullptr;
    const bool ok = notify_get_server_info(&name, &vendor, &version, &spec);
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(spec);
    return ok;
}

Reply show_notification(const json& args) {
    if (!notification_service_answers()) return Reply::error("no notification service is running");
    NotifyNotification* n =
        notify_notification_new(string_arg(args, "title").c_str(), string_arg(args, "body").c_str(), nullptr);
    const auto sound = args.find("sound");
    if (sound != args.end() && (sound->is_string() || (sound->is_boolean() && sound->get<bool>()))) {
        notify_notification_set_hint_string(
            n, "sound-name", sound->is_string() ? sound->get<std::string>().c_str() : "message-new-instant");
    }
    GError* error = nullptr;
    const bool shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown) {
        Reply failed = Reply::error(error ? error->message : "the notification was not shown");
        if (error) g_error_free(error);
        return failed;
    }
    return unit_reply();
}

// The payload of an event operation as JSON text; null when none was sent.
std::string payload_text(const json& args) {
    const auto payload = args.find("payload");
    return payload == args.end() ? "null" : payload->dump();
}

// A row that only needs the call's arguments.
template <typename Body>
void args_row(commands::CommandTable& table, const char* name, Body body) {
    bind_main_row(table, name, [body = std::move(body)](std::string, json args) { return body(args); });
}

void bind_app_queries(commands::CommandTable& table) {
    const std::pair<const char*, json> constants[] = {
        {"app.version", update::app_version()},
        {"app.identifier", "com.brackwen.app"},
        {"app.bundle_type", nullptr},
        {"app.supports_multiple_windows", true},
    };
    for (const auto& constant : constants) {
        args_row(table, constant.first,
                 [value = constant.second](const json&) { return value_reply(value); });
    }
    args_row(table, "app.framework_version", [](const json&) {
        return value_reply(std::to_string(webkit_get_major_version()) + "." +
                           std::to_string(webkit_get_minor_version()) + "." +
                           std::to_string(webkit_get_micro_version()));
    });
}

// What the page tells the host of its settings. The remote-agent address
// answers whether the page now shown may already connect to it: a page keeps
// the policy it was loaded with, so a newly chosen service is reached after
// the next start (the host keeps the choice for it).
void bind_page_settings(commands::CommandTable& table) {
    args_row(table, "app.set_remote_agent_address", [](const json& args) {
        const std::string address = string_arg(args, "address");
        if (auto set = set_page_remote_agent_address(address, loopback_services_admitted()); !set) {
            // Refused addresses change nothing; a choice that could not be
            // kept still applies to this run.
            if (set.error().kind == ErrorKind::invalid_argument) return Reply::error(set.message());
            write_debug_log("WARN", set.message());
        }
        const std::string sources = service_connect_sources(admitted_remote_agent_address(), loopback_services_admitted());
        return value_reply(json{{"admitted", shown_page_admits(sources)}});
    });
    args_row(table, "app.set_interface_language", [](const json& args) {
        set_page_interface_language(string_arg(args, "locale"));
        return unit_reply();
    });
}

void bind_events(commands::CommandTable& table, WindowHost& host) {
    // Listening is the page's own business: every event reaches every page
    // of its target, which filters by name.
    for (const char* name :
         {"app.register_listener", "app.remove_listener", "event.listen", "event.unlisten"}) {
        args_row(table, name, [](const json&) { return unit_reply(); });
    }
    // A page may pass events between the windows, but never under a name
    // the host emits itself.
    args_row(table, "event.emit", [&host](const json& args) {
        const std::string event = string_arg(args, "event");
        if (auto refusal = page_emit_refusal("event.emit", event)) return Reply::error(*refusal);
        host.emit(event, payload_text(args));
        return unit_reply();
    });
    args_row(table, "event.emit_to", [&host](const json& args) {
        const std::string event = string_arg(args, "event");
        if (auto refusal = page_emit_refusal("event.emit_to", event)) return Reply::error(*refusal);
        host.emit_to(string_arg(args, "target"), event, payload_text(args));
        return unit_reply();
    });
}

void bind_notifications(commands::CommandTable& table) {
    args_row(table, "notification.is_permission_granted",
             [](const json&) { return flag_reply(notification_service_answers()); });
    for (const char* name : {"notification.request_permission", "notification.permission_state",
                             "notification.check_permissions"}) {
        args_row(table, name, [](const json&) {
            return value_reply(notification_service_answers() ? "granted" : "denied");
        });
    }
    for (const char* name : {"notification.notify", "notification.show"}) {
        args_row(table, name, [](const json& args) { return show_notification(args); });
    }
}

void bind_process(commands::CommandTable& table, WindowHost& host) {
    // Both answer first; the exit or restart follows on the next turn of the
    // loop, after the reply has gone out.
    args_row(table, "process.exit", [&host](const json& args) {
        const int code = int_arg(args, "code").value_or(0);
        host.post([code] {
            commands::run_shutdown_steps();
            commands::finish_background_work();
            std::exit(code);
        });
        return unit_reply();
    });
    args_row(table, "process.restart", [&host](const json&) {
        host.post([&host] { host.restart(); });
        return unit_reply();
    });
}

}  // namespace

void bind_framework_operations(commands::CommandTable& table, WindowHost& host) {
    bind_app_queries(table);
    bind_page_settings(table);
    bind_events(table, host);
    bind_notifications(table);
    bind_process(table, host);
}

}  // namespace brackwen::app
