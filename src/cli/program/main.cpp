// brackwen-agent-cli: one agent request on a workspace, from a terminal or a
// script, with no window.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/context/installed_plugins.h"
#include "base/http/curl_setup.h"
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
    runtime.turn_started = [&] {
        interrupts.turn_started();
        // The HTTP library's one-time set-up (its TLS library's with it, a
        // few milliseconds) runs on the idle signal thread beside the turn's
        // preparation, which reads prompts, plugins and the workspace before
        // the first request needs the library.
        interrupts.run_beside(brackwen::http::ensure_curl_initialized);
    };
    runtime.turn_finished = [&] {
        interrupts.turn_finished();
        interrupts.wait_beside();
    };
    runtime.may_write = [&] { return interrupts.may_write(); };

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    const int status = brackwen::cli::cli_main(argc > 0 ? argv[0] : nullptr, args, runtime);
    if (interrupts.interrupted()) interrupts.wait_for_death();
#if !defined(__SANITIZE_ADDRESS__)
    // Nothing left needs tearing down: every file the run wrote is closed and
    // the outputs are unbuffered writes. Ending here skips the destructors of
    // the program's and the libraries' static state (the crypto library's
    // clean-up is most of it), whose memory the system takes back anyway.
    // Builds that look for leaks at exit take the ordinary way out.
    std::fflush(nullptr);
    ::_exit(status);
#else
    return status;
#endif
}
