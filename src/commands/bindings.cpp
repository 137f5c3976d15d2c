/*
 * Builds the program's command table by passing one table through each subject's binder in turn.
 */
#include "commands/bindings.h"

namespace brackwen::commands {

CommandTable build_command_table() {
    CommandTable table;
    // Order matters only if two binders use the same name: `add` replaces, so the later one wins.
    bind_ai_commands(table);
    bind_notification_commands(table);
    bind_shell_commands(table);
    bind_file_commands(table);
    bind_clipboard_commands(table);
    bind_terminal_commands(table);
    bind_workspace_watcher_commands(table);
    bind_lsp_commands(table);
    bind_mcp_commands(table);
    bind_keil_commands(table);
    bind_extension_commands(table);
    bind_qt_cmake_commands(table);
    bind_plugin_catalog_commands(table);
    bind_office_preview_commands(table);
    return table;
}

}  // namespace brackwen::commands
