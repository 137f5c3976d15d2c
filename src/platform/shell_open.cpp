/*
 * Opens a URI through GIO's default handler, turning a failure into a returned string.
 */
#include "platform/shell_open.h"

#include <gio/gio.h>

namespace brackwen::platform {

std::optional<std::string> open_uri_with_default_handler(std::string_view uri) {
    // A string_view need not be null-terminated, which the C call requires.
    const std::string text(uri);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "no handler for the address";
        if (error) g_error_free(error);
        return message;
    }
    return std::nullopt;
}

}  // namespace brackwen::platform
