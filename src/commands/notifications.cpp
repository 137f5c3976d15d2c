#include "commands/bindings.h"
#include "commands/shell_bodies.h"

namespace brackwen::commands {

// Completion notification: the native chime (the toast window binds here
// when it lands).
void bind_notification_commands(CommandTable& table) {
    bind<>(table, {"play_completion_sound"}, {}, [] { return play_completion_sound(); });
}

}  // namespace brackwen::commands
