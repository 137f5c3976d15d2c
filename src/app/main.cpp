#include "agent/context/installed_plugins.h"
#include "app/host.h"
#include "platform/process.h"
#include "workspace/terminal.h"

int main(int argc, char** argv) {
    // Terminals get the environment the program was started with, before
    // the host sets anything for itself.
    brackwen::workspace::set_terminal_environment(brackwen::platform::current_environment());
    // The agent's plugin tools and inventory come from the installed plugins.
    brackwen::context::use_installed_plugins();
    brackwen::app::HostOptions options;
    options.argv.assign(argv, argv + argc);
    return brackwen::app::run_desktop_app(std::move(options));
}
