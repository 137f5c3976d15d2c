// brackwen-agent-cli: one agent request on a workspace, from a terminal or a
// script, with no window.

#include <string>
#include <vector>

#include "agent/context/installed_plugins.h"
#include "cli/cli_run.h"
#include "cli/interrupts.h"
#include "platform/allocator.h"

int main(int argc, char** argv) {
    brackwen::platform::keep_freed_memory_for_reuse();
    // Before any thread exists, so that every later thread inherits the mask.
    brackwen::cli::InterruptHandling::block_signals();

    // The agent's plugin tools and inventory come from the installed plugins.
    brackwen::context::use_installed_plugins();

    brackwen::cli::CliRuntime runtime;
    brackwen::cli::InterruptHandling interrupts(runtime.token);
    runtime.turn_started = [&] { interrupts.turn_started(); };
    runtime.turn_finished = [&] { interrupts.turn_finished(); };
    runtime.may_write = [&] { return interrupts.may_write(); };

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    const int status = brackwen::cli::cli_main(argc > 0 ? argv[0] : nullptr, args, runtime);
    if (interrupts.interrupted()) interrupts.wait_for_death();
    return status;
}
