#include "commands/bindings.h"
#include "commands/shell_bodies.h"

namespace brackwen::commands {

// Completion notification: the native chime. The notification window's rows
// need the host's windows, so the desktop host binds them (src/app).
void bind_notification_commands(CommandTable& table) {
    bind<>(table, {"play_completion_sound"}, {}, [] { return play_completion_sound(); });
}

}  // namespace brackwen::commands
