#pragma once

#include <string>
#include <string_view>

#include "commands/dispatcher.h"

namespace brackwen::app {

// Framework operations are named "<plugin>.<operation>"; the program's own
// commands never contain a dot.
inline bool is_framework_operation(std::string_view name) {
    return name.find('.') != std::string_view::npos;
}

// Whether the windows' capability allows the operation (the list is data,
// kept verbatim from the capability).
bool operation_allowed(std::string_view name);

std::string not_allowed_text(std::string_view name);    // "Command X not allowed by ACL"
std::string not_supported_text(std::string_view name);  // "Operation X is not supported on this platform"

// Routes one call of a page. A framework operation outside the access list
// is refused before anything runs; every other call goes to the table, and a
// name the table does not hold is answered "not supported" (an allowed
// framework operation without a row) or "not found".
void route_call(const commands::CommandTable& table, commands::CommandCall& call,
                const commands::DispatchEnv& env);

}  // namespace brackwen::app
