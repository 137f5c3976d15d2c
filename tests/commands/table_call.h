#pragma once

#include <future>
#include <string>

#include "commands/bindings.h"

namespace brackwen::commands::table_call {

// Calls a command of the real table as the main window would and waits for
// its reply.
inline Reply call(const std::string& name, nlohmann::json args) {
    static const CommandTable table = build_command_table();
    std::promise<Reply> promise;
    CommandCall c{name, std::move(args), "main", nullptr,
                  ReplySink([&](Reply r) { promise.set_value(std::move(r)); })};
    if (!dispatch_command(table, c, DispatchEnv{})) return Reply::error(not_found_text(name));
    return promise.get_future().get();
}

}  // namespace brackwen::commands::table_call
