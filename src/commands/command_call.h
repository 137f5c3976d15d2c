#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "commands/reply.h"

namespace brackwen::commands {

// Opaque handle of the calling web view; the host that made the call knows
// what it points at (a WebKitWebView, a test page).
using ViewHandle = void*;

// The raw byte body of a call that did not send a JSON object.
struct BytesPayload {
    std::string bytes;
};

// One call as a host hands it to the dispatcher.
struct CommandCall {
    std::string name;  // compared byte for byte
    std::variant<nlohmann::json, BytesPayload> payload = nlohmann::json::object();
    std::string window_label;
    ViewHandle view = nullptr;
    ReplySink reply;
};

}  // namespace brackwen::commands
