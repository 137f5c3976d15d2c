#include "workspace/terminal.h"

#include "commands/bindings.h"
#include "workspace/watcher.h"

namespace brackwen::commands {

namespace {

using SpawnRequest = arg::Record<workspace::TerminalSpawnRequest, workspace::read_terminal_spawn_request>;

}  // namespace

// Terminal sessions: each command's body runs on the blocking pool.
void bind_terminal_commands(CommandTable& table) {
    bind<arg::App, SpawnRequest>(
        table, {"terminal_spawn", Mode::async, "Unable to run terminal spawn task: "}, {"", "request"},
        [](AppHandle* app, workspace::TerminalSpawnRequest request) -> Result<JsonText> {
            auto result = workspace::terminal_sessions().spawn(app, request);
            if (!result) return std::move(result).error();
            return JsonText{workspace::write_terminal_spawn_result(*result)};
        });
    bind<arg::Text, arg::Text>(
        table, {"terminal_write", Mode::async, "Unable to run terminal write task: "}, {"terminalId", "data"},
        [](std::string id, std::string data) { return workspace::terminal_sessions().write(id, data); });
    bind<arg::Text, arg::Count, arg::Count>(
        table, {"terminal_resize", Mode::async, "Unable to run terminal resize task: "},
        {"terminalId", "cols", "rows"}, [](std::string id, std::uint16_t cols, std::uint16_t rows) {
            return workspace::terminal_sessions().resize(id, cols, rows);
        });
    bind<arg::Text>(table, {"terminal_kill", Mode::async, "Unable to run terminal kill task: "},
                    {"terminalId"}, [](std::string id) { return workspace::terminal_sessions().kill(id); });
}

// The workspace watcher: both run inside the dispatcher's call; the watcher
// thread only enqueues its events, so a stop that waits for it never waits
// for this loop.
void bind_workspace_watcher_commands(CommandTable& table) {
    bind<arg::App, arg::Text>(
        table, {"start_workspace_watcher"}, {"", "path"},
        [](AppHandle* app, std::string path) { return workspace::start_workspace_watcher(app, path); });
    bind<>(table, {"stop_workspace_watcher"}, {}, [] { return workspace::stop_workspace_watcher(); });
}

}  // namespace brackwen::commands
