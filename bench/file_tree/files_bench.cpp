// brackwen-files-bench COMMAND ARGUMENTS-JSON
// Dispatches one command of the real table (list_dir, copy_path,
// delete_path, open_file, search_text, ...) and prints the length of its
// reply, or the failure on standard error with exit status 1.
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands/bindings.h"

int main(int argc, char** argv) {
    namespace cmd = brackwen::commands;
    if (argc != 3) {
        std::cerr << "usage: brackwen-files-bench COMMAND ARGUMENTS-JSON\n";
        return 2;
    }
    auto arguments = nlohmann::json::parse(argv[2], nullptr, false);
    if (arguments.is_discarded()) {
        std::cerr << "arguments are not JSON\n";
        return 2;
    }
    const cmd::CommandTable table = cmd::build_command_table();
    std::promise<cmd::Reply> answered;
    cmd::CommandCall call{argv[1], std::move(arguments), "main", nullptr,
                          cmd::ReplySink([&](cmd::Reply reply) { answered.set_value(std::move(reply)); })};
    if (!cmd::dispatch_command(table, call, cmd::DispatchEnv{})) {
        std::cerr << cmd::not_found_text(argv[1]) << "\n";
        return 1;
    }
    const cmd::Reply reply = answered.get_future().get();
    if (!reply.ok()) {
        std::cerr << reply.data << "\n";
        return 1;
    }
    std::cout << reply.data.size() << "\n";
    return 0;
}
