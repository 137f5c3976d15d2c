/*
 * Adds rows to a command table: three that log their call and succeed, and on request one that
 * fails.
 */
#include "completion_stand_ins.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace brackwen::test_host {

namespace cmd = commands;

void bind_completion_stand_ins(cmd::CommandTable& table) {
    for (const char* name : {"show_completion_toast", "close_completion_toast", "focus_main_window"}) {
        cmd::bind<cmd::arg::Payload>(table, {name, cmd::Mode::async}, {""}, [name](nlohmann::json args) {
            std::fprintf(stderr, "[toast] %s %s\n", name, args.dump().c_str());
            return true;
        });
    }
}

void make_command_fail(cmd::CommandTable& table, const std::string& name) {
    cmd::CommandEntry entry;
    entry.name = name;
    entry.mode = cmd::Mode::async;
    // Decoding accepts whatever arguments arrive and the error comes from the prepared body, so
    // the call fails when it runs, not while its arguments are read.
    entry.decode = [name](const cmd::ArgSource&) -> Result<cmd::PreparedBody> {
        return cmd::PreparedBody([name]() { return cmd::Reply::error("test host: " + name + " is set to fail"); });
    };
    table.add(std::move(entry));
}

}  // namespace brackwen::test_host
