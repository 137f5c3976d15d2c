#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"

namespace brackwen::workspace {

inline constexpr std::string_view kTerminalEvent = "brackwen-terminal";

// The argument `request` of terminal_spawn: an object, or an array of
// exactly cwd, cols, rows.
struct TerminalSpawnRequest {
    std::optional<std::string> cwd;
    std::optional<std::uint16_t> cols;
    std::optional<std::uint16_t> rows;
};
Result<TerminalSpawnRequest> read_terminal_spawn_request(const nlohmann::json& value);

struct TerminalSpawnResult {
    std::string terminal_id;
    std::string cwd;
    std::string shell;
    std::optional<std::uint32_t> process_id;
};
std::string write_terminal_spawn_result(const TerminalSpawnResult& result);

// One "output", "exit" or "error" event of a terminal.
struct TerminalEvent {
    enum class Type { output, exit, error };
    explicit TerminalEvent(Type type_, std::string text_ = {}, std::uint32_t exit_code_ = 0,
                           bool success_ = false)
        : type(type_), text(std::move(text_)), exit_code(exit_code_), success(success_) {}
    Type type = Type::output;
    std::string text;  // output data, or the error message
    std::uint32_t exit_code = 0;
    bool success = false;
};
// The payload of brackwen-terminal: terminalId, then the event with its
// `type` first.
std::string terminal_event_payload(std::string_view terminal_id, const TerminalEvent& event);

// The columns and rows a requested size becomes (at least 20 by 5; absent:
// 120 by 30).
std::uint16_t terminal_columns(std::optional<std::uint16_t> cols);
std::uint16_t terminal_rows(std::optional<std::uint16_t> rows);

// The shell a start-up environment names: COMSPEC, else SHELL, each only
// when valid UTF-8 and not blank after trimming White_Space (used as
// stored); else "/bin/sh".
std::string terminal_shell(const std::vector<std::string>& environment);

// What the sessions start shells with: the environment snapshot taken at
// start-up (TERM and COLORTERM are set over it) and the millisecond clock
// the ids are made from.
struct TerminalSetup {
    std::vector<std::string> environment;
    std::function<std::uint64_t()> now_ms;
};

// The live terminal sessions of one map. Shells run in pseudo terminals, as
// leaders of sessions of their own; each has an output reader and an exit
// waiter thread in the background registry.
class TerminalSessions {
  public:
    explicit TerminalSessions(TerminalSetup setup);
    ~TerminalSessions();
    TerminalSessions(const TerminalSessions&) = delete;
    TerminalSessions& operator=(const TerminalSessions&) = delete;

    Result<TerminalSpawnResult> spawn(AppHandle* app, const TerminalSpawnRequest& request);
    Result<bool> write(const std::string& terminal_id, std::string_view data);
    Result<bool> resize(const std::string& terminal_id, std::uint16_t cols, std::uint16_t rows);
    Result<bool> kill(const std::string& terminal_id);
    // Moves every session out of the map, then kills each tree, ignoring
    // failures. Never waits for a thread.
    void kill_all();

    std::vector<std::string> ids() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// The environment terminals start with: `main` records it before the host
// sets anything for itself. Without it, the environment as the program was
// loaded with is used.
void set_terminal_environment(std::vector<std::string> environment);

// The program's session map.
TerminalSessions& terminal_sessions();
void kill_all_terminal_sessions();

}  // namespace brackwen::workspace
