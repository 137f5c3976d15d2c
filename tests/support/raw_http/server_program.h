#pragma once

// The life of a loopback test server run as a program of its own: the ending
// signals are blocked before the server starts its threads, an optional
// script file is loaded, the port is printed on the first line, and the
// server runs until SIGTERM, SIGINT or SIGHUP.

#include <pthread.h>
#include <signal.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace brackwen::testing::raw {

// `make` builds the server (a pointer-like owner); the server offers
// `load_script_json`, `port` and `stop`. Returns the program's exit status.
template <typename Make>
int serve_until_signal(const char* program, const std::string& script, Make make) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    auto server = make();
    if (!script.empty()) {
        std::ifstream in(script);
        if (!in) {
            std::cerr << program << ": cannot read " << script << "\n";
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        try {
            server->load_script_json(text.str());
        } catch (const std::exception& e) {
            std::cerr << program << ": bad script: " << e.what() << "\n";
            return 2;
        }
    }
    std::cout << server->port() << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
    server->stop();
    return 0;
}

}  // namespace brackwen::testing::raw
