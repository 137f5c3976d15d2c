// scripted-http-server: the scripted HTTP test server as a program, for the
// browser tests and the benches. Prints its port on the first line, then
// serves until it receives SIGTERM, SIGINT or SIGHUP.
#include <iostream>
#include <memory>
#include <string>

#include "raw_http/server_program.h"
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
    return brackwen::testing::raw::serve_until_signal("scripted-http-server", script, [&address] {
        return std::make_unique<brackwen::testing::scripted::ScriptedHttpServer>(address);
    });
}
