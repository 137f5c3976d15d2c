#pragma once

// One call through the program's real command table, answered in full (an
// asynchronous command's reply is awaited).

#include <future>
#include <string>

#include "commands/bindings.h"

namespace brackwen::testing {

inline commands::Reply call_bound(const std::string& name, nlohmann::json args) {
    using namespace commands;
    static const CommandTable table = build_command_table();
    std::promise<Reply> promise;
    CommandCall c{name, std::move(args), "main", nullptr,
                  ReplySink([&](Reply r) { promise.set_value(std::move(r)); })};
    if (!dispatch_command(table, c, DispatchEnv{})) return Reply::error(not_found_text(name));
    return promise.get_future().get();
}

}  // namespace brackwen::testing
