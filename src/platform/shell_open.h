#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brackwen::platform {

// Hands `uri` to the desktop's default handler for its scheme, without
// waiting for the handler to finish. Returns the system's error text on
// failure, nothing on success.
std::optional<std::string> open_uri_with_default_handler(std::string_view uri);

}  // namespace brackwen::platform
