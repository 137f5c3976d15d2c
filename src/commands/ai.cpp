#include "commands/bindings.h"

namespace brackwen::commands {

// AI, settings, profile, rules and session commands: one line per command
// whose body is in the tree.
void bind_ai_commands(CommandTable& table) {
    (void)table;
}

}  // namespace brackwen::commands
