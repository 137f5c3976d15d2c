// scripted-http-server: the scripted HTTP test server as a program, for the
// browser tests and the benches. Prints its port on the first line, then
// serves until it receives SIGTERM, SIGINT or SIGHUP.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "scripted_http/scripted_http_server.h"

int main(int argc, char** argv) {
    std::string script;
    std::string address = "127.0.0.1";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--script" && i + 1 < argc) {
            script = argv[++i];
        } else if (arg == "--address" && i + 1 < argc) {
            address = argv[++i];
        } else {
            std::cerr << "usage: scripted-http-server [--address ADDRESS] [--script FILE]\n";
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

    brackwen::testing::scripted::ScriptedHttpServer server(address);
    if (!script.empty()) {
        std::ifstream in(script);
        if (!in) {
            std::cerr << "scripted-http-server: cannot read " << script << "\n";
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        try {
            server.load_script_json(text.str());
        } catch (const std::exception& e) {
            std::cerr << "scripted-http-server: bad script: " << e.what() << "\n";
            return 2;
        }
    }
    std::cout << server.port() << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
    return 0;
}
