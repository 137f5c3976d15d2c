#pragma once

#include <string>
#include <string_view>

namespace brackwen::provider {

// The provider client's road to the user directory's debug log: one line at
// a level ("DEBUG", "WARN", "ERROR"), and the hint that names the log's path
// after an error message.
void provider_write_debug_log(std::string_view level, std::string_view message);
std::string provider_with_debug_log_hint(std::string message);

}  // namespace brackwen::provider
