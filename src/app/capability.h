#pragma once

#include <string>
#include <string_view>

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

}  // namespace brackwen::app
