#pragma once

#include "commands/dispatcher.h"

namespace brackwen::commands {

// One binder per subject; each registers the commands whose bodies exist.
void bind_ai_commands(CommandTable& table);
void bind_notification_commands(CommandTable& table);
void bind_shell_commands(CommandTable& table);
void bind_file_commands(CommandTable& table);
void bind_clipboard_commands(CommandTable& table);
void bind_terminal_commands(CommandTable& table);
void bind_workspace_watcher_commands(CommandTable& table);
void bind_lsp_commands(CommandTable& table);
void bind_mcp_commands(CommandTable& table);
void bind_keil_commands(CommandTable& table);
void bind_extension_commands(CommandTable& table);
void bind_qt_cmake_commands(CommandTable& table);
void bind_plugin_catalog_commands(CommandTable& table);
void bind_office_preview_commands(CommandTable& table);

// Every bound command of the program.
CommandTable build_command_table();

}  // namespace brackwen::commands
