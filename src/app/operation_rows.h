#pragma once

// Helpers of the host's own rows: lenient readers of the operation
// arguments (the framework's operations word their own failures) and the
// reply shapes they answer with.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "commands/dispatcher.h"

namespace brackwen::app {

// A member read as the operations read it: a number of any kind clamped to
// ±2^20 and cut to an int, a text or "", a flag that is only true when it is `true`.
std::optional<int> int_arg(const nlohmann::json& args, const char* key);
std::string string_arg(const nlohmann::json& args, const char* key);
bool bool_arg(const nlohmann::json& args, const char* key);

// A window size in logical pixels.
struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

// The size a window is given for a requested one: no larger than `area` (the
// work area of its monitor: a window of tens of thousands of pixels asks the
// web process for a backing store it cannot have), no smaller than `minimum`
// (the window's own minimum wins over a smaller area) and at least 1x1. An
// empty area (no monitor known) bounds nothing.
inline WindowSize fit_window_size(WindowSize requested, WindowSize minimum, WindowSize area) {
    const auto fit = [](int value, int low, int high) {
        if (high > 0) value = value < high ? value : high;
        value = value > low ? value : low;
        return value > 1 ? value : 1;
    };
    return {fit(requested.width, minimum.width, area.width), fit(requested.height, minimum.height, area.height)};
}

inline commands::Reply unit_reply() {
    return commands::Reply::json("null");
}
inline commands::Reply flag_reply(bool v) {
    return commands::Reply::json(v ? "true" : "false");
}
inline commands::Reply value_reply(const nlohmann::json& v) {
    return commands::encode_reply(v);
}

// Registers the operation `name`: a synchronous row that runs on the main
// thread and hands `body` the calling window's label and the call's whole
// argument value; `body` returns its Reply.
template <typename Body>
void bind_main_row(commands::CommandTable& table, std::string name, Body body) {
    commands::bind<commands::arg::Window, commands::arg::Payload>(
        table, {std::move(name), commands::Mode::sync, "", commands::RunOn::main}, {"", ""}, std::move(body));
}

// The same for a row that answers later (a dialog): `body` also receives the
// call's held reply.
template <typename Body>
void bind_main_deferred_row(commands::CommandTable& table, std::string name, Body body) {
    commands::bind_deferred<commands::arg::Window, commands::arg::Payload>(
        table, {std::move(name), commands::Mode::sync, "", commands::RunOn::main}, {"", ""}, std::move(body));
}

}  // namespace brackwen::app
