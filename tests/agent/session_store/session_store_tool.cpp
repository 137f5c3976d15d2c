// A child process for the full-disk test, which must run in a mount namespace
// of its own: it writes one document through the write command against
// $BRACKWEN_HOME.
//   session_store_tool write <key> <document file>
#include <fstream>
#include <iostream>
#include <string>

#include "agent/session_store/session_commands.h"

namespace {

// Read in one piece: the kill test needs the writer going within milliseconds.
std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string text(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

int write_once(const char* key, const std::string& contents) {
    auto result = brackwen::session_store::ai_write_workspace_sessions(key, contents);
    if (!result) {
        std::cout << result.message() << std::endl;
        return 2;
    }
    std::cout << "ok" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 4) return write_once(argv[2], slurp(argv[3]));
    std::cerr << "usage: session_store_tool write KEY FILE" << std::endl;
    return 64;
}
