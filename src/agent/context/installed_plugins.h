#pragma once

// Connects the agent's plugin seams to the plugin manager: the plugin Agent
// tools of each turn and the inventory of the `list_plugins` tool both come
// from the plugin list, rebuilt from disk at every call.

namespace brackwen::context {

// Called once at start-up by each program, before its first turn.
void use_installed_plugins();

}  // namespace brackwen::context
