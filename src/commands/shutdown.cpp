#include "commands/shutdown.h"

#include <array>
#include <chrono>
#include <mutex>

#include "agent/loop/cancellation.h"
#include "agent/prompt_defaults/sync.h"
#include "base/worker_pool.h"
#include "platform/process.h"
#include "workspace/terminal.h"
#include "workspace/terminal_support.h"
#include "workspace/watcher.h"

namespace brackwen::commands {

namespace {

struct Slots {
    std::mutex mutex;
    // Shutdown first stops every running generation and the processes its
    // tools started.
    std::array<std::function<void()>, 3> steps{[] {
                                                   loop::cancel_all_generations();
                                                   platform::kill_all_child_processes();
                                               },
                                               [] { workspace::kill_all_terminal_sessions(); },
                                               [] { workspace::signal_workspace_watcher_stop(); }};
    // The built-in agent prompt files are brought up to date at start-up.
    std::function<std::optional<std::string>()> prompt_sync = []() -> std::optional<std::string> {
        auto synced = prompt_defaults::sync_agent_prompt_defaults_at_startup();
        if (synced) return std::nullopt;
        return synced.message();
    };
};

Slots& slots() {
    static Slots* s = new Slots;
    return *s;
}

}  // namespace

void set_shutdown_step(ShutdownStep step, std::function<void()> action) {
    std::lock_guard lock(slots().mutex);
    slots().steps[static_cast<std::size_t>(step)] = std::move(action);
}

void run_shutdown_steps() {
    std::array<std::function<void()>, 3> steps;
    {
        std::lock_guard lock(slots().mutex);
        steps = slots().steps;
    }
    for (auto& step : steps) {
        if (!step) continue;
        try {
            step();
        } catch (...) {
            // A failing step never stops the others.
        }
    }
}

void finish_background_work() {
    // Session saves still queued are written before the program goes: each
    // may rewrite a file of megabytes, so they get more time than the joins.
    (void)WorkerPool::serial().wait_idle(std::chrono::seconds(10));
    workspace::close_background_sinks();
    (void)workspace::join_background_threads();
}

void set_startup_prompt_sync(std::function<std::optional<std::string>()> sync) {
    std::lock_guard lock(slots().mutex);
    slots().prompt_sync = std::move(sync);
}

std::optional<std::string> run_startup_prompt_sync() {
    std::function<std::optional<std::string>()> sync;
    {
        std::lock_guard lock(slots().mutex);
        sync = slots().prompt_sync;
    }
    if (!sync) return std::nullopt;
    return sync();
}

}  // namespace brackwen::commands
