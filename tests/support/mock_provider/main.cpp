// mock-provider: the loopback mock AI provider as a program, for tests that
// run in other processes (the Node SDK check, the desktop host's browser
// tests). Prints its port on the first line, then serves until stdin closes
// or it receives SIGTERM/SIGINT.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "mock_provider/mock_provider.h"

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
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    brackwen::testing::mock::MockProvider mock;
    if (!script.empty()) {
        std::ifstream in(script);
        if (!in) {
            std::cerr << "mock-provider: cannot read " << script << "\n";
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        try {
            mock.load_script_json(text.str());
        } catch (const std::exception& e) {
            std::cerr << "mock-provider: bad script: " << e.what() << "\n";
            return 2;
        }
    }
    std::cout << mock.port() << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
    mock.stop();
    return 0;
}
