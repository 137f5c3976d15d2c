// mock-provider: the loopback mock AI provider as a program, for tests that
// run in other processes (the Node SDK check, the desktop host's browser
// tests). Prints its port on the first line, then serves until it receives
// SIGTERM, SIGINT or SIGHUP.
#include <iostream>
#include <memory>
#include <string>

#include "mock_provider/mock_provider.h"
#include "raw_http/server_program.h"

int main(int argc, char** argv) {
    std::string script;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            if (std::string(argv[++i]) != "0") {
                std::cerr << "mock-provider: only --port 0 is supported\n";
                return 2;
            }
        } else if (arg == "--script" && i + 1 < argc) {
            script = argv[++i];
        } else {
            std::cerr << "usage: mock-provider [--port 0] [--script FILE]\n";
            return 2;
        }
    }
    return brackwen::testing::raw::serve_until_signal(
        "mock-provider", script, [] { return std::make_unique<brackwen::testing::mock::MockProvider>(); });
}
