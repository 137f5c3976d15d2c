#pragma once

#include <functional>
#include <optional>
#include <string>

namespace brackwen::commands {

// The three ordered shutdown steps of the desktop program. Each owner fills
// its slot when it exists; an empty slot does nothing. Every step must be
// safe to repeat and must not wait for the work it stops.
enum class ShutdownStep { cancel_generations = 0, kill_terminal_sessions = 1, stop_workspace_watcher = 2 };

void set_shutdown_step(ShutdownStep step, std::function<void()> action);

// Runs the filled steps in order; a step that throws does not stop the rest.
void run_shutdown_steps();

// After the main loop has ended (and before the host is destroyed or the
// process exits): the queued session saves are written (bounded by ten
// seconds), background threads can no longer emit, and the terminal readers
// and waiters and the watcher thread are joined, bounded by two seconds.
void finish_background_work();

// The start-up synchronisation of the built-in agent prompt files (a test may
// replace it); returns the error text of a failure.
void set_startup_prompt_sync(std::function<std::optional<std::string>()> sync);
std::optional<std::string> run_startup_prompt_sync();

}  // namespace brackwen::commands
