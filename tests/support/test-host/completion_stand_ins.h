#pragma once

// Test-host rows in place of the desktop host's window commands, and a way
// to make a named command reject.
#include <string>

#include "commands/dispatcher.h"

namespace brackwen::test_host {

// show_completion_toast, close_completion_toast and focus_main_window: each
// logs "[toast] <name> <arguments>" on standard error and answers true.
void bind_completion_stand_ins(commands::CommandTable& table);

// Replaces the row `name` with one that rejects every call.
void make_command_fail(commands::CommandTable& table, const std::string& name);

}  // namespace brackwen::test_host
