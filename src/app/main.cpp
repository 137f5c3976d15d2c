/*
 * Starts the desktop program. The cases that need no window are settled first: the help text is
 * printed, or a missing display is reported with exit code 1. Only then are the terminals'
 * environment and the installed plugins set up and control handed to the host, whose exit code
 * becomes the program's.
 */
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "agent/context/installed_plugins.h"
#include "app/host.h"
#include "platform/process.h"
#include "workspace/terminal.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: brackwen [--help] [<folder>]\n"
    "\n"
    "The Brackwen desktop programming environment. It opens a window on the\n"
    "graphical display; the console program brackwen-agent-cli runs one agent\n"
    "request without one.\n"
    "\n"
    "Arguments:\n"
    "  <folder>      open this folder as the workspace at start\n"
    "  -h, --help    print this text and exit\n"
    "\n"
    "Environment:\n"
    "  DISPLAY                      the X display to open (required)\n"
    "  BRACKWEN_HOME                the user directory (default: $HOME/.brackwen)\n"
    "  BRACKWEN_AI_BASE_URL         the default service's address, model and key,\n"
    "  BRACKWEN_AI_MODEL              used by providers.json in \"default\" mode; the\n"
    "  BRACKWEN_AI_API_KEY            key is read once and hidden from every program\n"
    "                                 started from here\n"
    "  BRACKWEN_PLUGIN_CATALOG_URL  the plugin catalogue to offer plugins from\n"
    "  BRACKWEN_MCP_REGISTRY_URL    the MCP registry to search for servers\n"
    "  BRACKWEN_UPDATE_ENDPOINT     the update service to check for new versions\n"
    "  BRACKWEN_UPDATE_PUBKEY       the key that update packages must be signed with\n"
    "  BRACKWEN_WEBVIEW_CONSOLE=1   copy the page's console messages to standard output\n"
    "  BRACKWEN_STARTUP_TRACE=1     log the times of the start-up steps\n";

// Scans all the arguments after the program name, so the option also works behind a folder. A "--"
// ends the search: `brackwen -- --help` does not print the text.
bool asks_for_help(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--") return false;
        if (arg == "-h" || arg == "--help") return true;
    }
    return false;
}

// The host opens an X display (it sets GDK_BACKEND=x11 unless the caller
// chose a backend); without any display there is nothing to open.
bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        // A variable set to an empty text counts as unset; one of the two with a value is enough.
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Help comes before the display check so that it can be read on a machine without a display.
    if (asks_for_help(argc, argv)) {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        return 0;
    }
    if (!has_display()) {
        std::fputs(
            "failed to build Brackwen: brackwen needs a graphical display and none is set (DISPLAY is empty).\n"
            "Start it in a desktop session, or under xvfb-run; brackwen-agent-cli runs an\n"
            "agent request without a display. See brackwen --help.\n",
            stderr);
        return 1;
    }
    // Terminals get the environment the program was started with, before
    // the host sets anything for itself.
    brackwen::workspace::set_terminal_environment(brackwen::platform::current_environment());
    // The agent's plugin tools and inventory come from the installed plugins.
    brackwen::context::use_installed_plugins();
    brackwen::app::HostOptions options;
    // The whole list is copied, program name included, because a restart needs the original
    // arguments; the folder is not picked out or checked here.
    options.argv.assign(argv, argv + argc);
    return brackwen::app::run_desktop_app(std::move(options));
}
