/*
 * Asks the file manager over D-Bus to show an entry, or else opens the folder holding it.
 * reveal_in_file_manager queries the session bus through bus_knows_file_manager, and a yes leads
 * to a ShowItems call whose outcome is not seen, so nullopt then means only that the request was
 * issued. Without a bus, the name or a URI, control falls through to parent_folder and the default
 * handler, the one path that yields error text.
 */
#include "platform/reveal.h"

#include <gio/gio.h>

#include <string>

namespace brackwen::platform {

namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// The bus calls that decide whether the file manager is there are local and
// quick; this bounds them should the bus hang.
constexpr int kBusQueryTimeoutMs = 2000;

// Whether the bus answers `method` (NameHasOwner or ListActivatableNames)
// in favour of the file manager's name.
bool bus_knows_file_manager(GDBusConnection* bus, const char* method) {
    // The method fixes both signatures: NameHasOwner takes the name and returns a boolean, the
    // other takes nothing and returns a string array to search.
    const bool has_owner = std::string_view(method) == "NameHasOwner";
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        has_owner ? g_variant_new("(s)", kFileManagerName) : nullptr,
        has_owner ? G_VARIANT_TYPE("(b)") : G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kBusQueryTimeoutMs,
        nullptr, nullptr);
    // A failed or timed-out query counts as a no.
    if (reply == nullptr) return false;
    bool found = false;
    if (has_owner) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        found = owned != FALSE;
    } else {
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        const gchar* name = nullptr;
        // "&s" borrows each string from the reply, so stopping early leaves no name to free.
        while (!found && g_variant_iter_loop(names, "&s", &name))
            found = std::string_view(name) == kFileManagerName;
        g_variant_iter_free(names);
    }
    g_variant_unref(reply);
    return found;
}

// "/a/b.txt" gives "/a"; "/b.txt" gives "/", as the slash at index 0 would otherwise leave an
// empty path.
std::string parent_folder(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

// Takes ownership of `error`, copying its text before freeing it.
std::string take_message(GError* error, const char* fallback) {
    std::string message = error ? error->message : fallback;
    if (error) g_error_free(error);
    return message;
}

}  // namespace

std::optional<std::string> reveal_in_file_manager(std::string_view absolute_path) {
    const std::string path(absolute_path);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus != nullptr) {
        // An activatable name may have no owner yet, so a file manager that is not running is
        // found by the second query.
        const bool present = bus_knows_file_manager(bus, "NameHasOwner") ||
                             bus_knows_file_manager(bus, "ListActivatableNames");
        if (present) {
            gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
            if (uri != nullptr) {
                // g_variant_new consumes the builder below, so it needs no cleanup of its own.
                GVariantBuilder items;
                g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
                g_variant_builder_add(&items, "s", uri);
                // Sent now by the bus's own thread; the answer is not awaited.
                g_dbus_connection_call(bus, kFileManagerName, kFileManagerPath, kFileManagerName, "ShowItems",
                                       g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                       nullptr, nullptr, nullptr);
                // Blocks until the queued message is written out, so it is not lost if the process
                // ends soon afterwards.
                g_dbus_connection_flush_sync(bus, nullptr, nullptr);
                g_free(uri);
                g_object_unref(bus);
                return std::nullopt;
            }
        }
        g_object_unref(bus);
    }
    GError* error = nullptr;
    gchar* folder_uri = g_filename_to_uri(parent_folder(path).c_str(), nullptr, &error);
    if (folder_uri == nullptr) return take_message(error, "the path cannot be written as a URI");
    const gboolean launched = g_app_info_launch_default_for_uri(folder_uri, nullptr, &error);
    g_free(folder_uri);
    if (!launched) return take_message(error, "no handler for folders");
    return std::nullopt;
}

}  // namespace brackwen::platform
