#include "app/operations.h"

#include <algorithm>
#include <cmath>

#include "app/operation_rows.h"

namespace brackwen::app {

using nlohmann::json;

std::optional<int> int_arg(const json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return std::nullopt;
    // A page may send 1e308: clamp first, since converting a double out of
    // int's range is undefined. No window size, position or code needs more.
    constexpr double kLimit = 1 << 20;
    const double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return static_cast<int>(std::clamp(value, -kLimit, kLimit));
}

std::string string_arg(const json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_arg(const json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

void bind_host_operations(commands::CommandTable& table, WindowHost& host) {
    bind_window_operations(table, host);
    bind_dialogs(table, host);
    bind_framework_operations(table, host);
}

}  // namespace brackwen::app
