/*
 * Turns the members of a tool call's JSON arguments into typed optional values. Each reader looks
 * its key up through the same lookup and ends in one of three ways: an empty optional for an
 * absent or null member, the value, or an argument error that names the key. Defaults are left to
 * the caller, and a count can then be given its default and bounds by the clamp at the end.
 */
#include "agent/tools/tool_arguments.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace brackwen::tools {

using nlohmann::json;

// The result points into the arguments, so it must not outlive them. A null member looks the same
// as an absent one, and arguments that are not an object have no members.
const json* present_member(const json& arguments, std::string_view key) {
    if (!arguments.is_object()) return nullptr;
    const auto it = arguments.find(key);
    if (it == arguments.end() || it->is_null()) return nullptr;
    return &*it;
}

// The unsigned test comes first because the integer test also holds for unsigned values, and one
// above the signed 64-bit maximum would not survive the signed read. A signed 5 passes, while -1
// and the floating-point 3.0 give nothing.
std::optional<std::uint64_t> as_count(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto signed_value = value.get<std::int64_t>();
        if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
    }
    return std::nullopt;
}

std::string string_argument_error(std::string_view key) {
    return "Workspace tool argument `" + std::string(key) + "` must be a string";
}

std::string count_argument_error(std::string_view key) {
    return "Workspace tool argument `" + std::string(key) + "` must be a positive integer";
}

Result<std::optional<std::string>> read_optional_string_argument(const json& arguments,
                                                                 std::string_view key) {
    const json* value = present_member(arguments, key);
    if (value == nullptr) return std::optional<std::string>{};
    if (!value->is_string()) return argument_error(string_argument_error(key));
    return std::optional<std::string>{value->get<std::string>()};
}

Result<std::optional<std::uint64_t>> read_optional_count_argument(const json& arguments,
                                                                  std::string_view key) {
    const json* value = present_member(arguments, key);
    if (value == nullptr) return std::optional<std::uint64_t>{};
    const auto count = as_count(*value);
    if (!count) return argument_error(count_argument_error(key));
    return std::optional<std::uint64_t>{*count};
}

Result<std::optional<std::vector<std::string>>> read_optional_string_list_argument(const json& arguments,
                                                                                   std::string_view key) {
    const json* value = present_member(arguments, key);
    if (value == nullptr) return std::optional<std::vector<std::string>>{};
    const auto fail = [&] {
        return argument_error("Workspace tool argument `" + std::string(key) +
                              "` must be a string or string array");
    };
    // A lone string counts as a list of one.
    if (value->is_string()) return std::optional<std::vector<std::string>>{{value->get<std::string>()}};
    if (!value->is_array()) return fail();
    std::vector<std::string> list;
    list.reserve(value->size());
    for (const auto& item : *value) {
        // One item of another type fails the whole list, so no partial list is returned. An empty
        // array gives a present but empty list, unlike an absent member.
        if (!item.is_string()) return fail();
        list.push_back(item.get<std::string>());
    }
    return std::optional<std::vector<std::string>>{std::move(list)};
}

Result<std::optional<bool>> read_optional_bool_argument(const json& arguments, std::string_view key) {
    const json* value = present_member(arguments, key);
    if (value == nullptr) return std::optional<bool>{};
    // Nothing is converted: 1 and "true" are errors.
    if (!value->is_boolean()) {
        return argument_error("Workspace tool argument `" + std::string(key) + "` must be a boolean");
    }
    return std::optional<bool>{value->get<bool>()};
}

// The fallback passes through the same bounds as a given value. With a fallback of 50 and a
// maximum of 200, an absent value gives 50, 0 gives 1 and 500 gives 200.
std::uint64_t clamp_count(std::optional<std::uint64_t> value, std::uint64_t fallback, std::uint64_t maximum) {
    std::uint64_t n = value.value_or(fallback);
    if (n == 0) n = 1;
    return std::min(n, maximum);
}

}  // namespace brackwen::tools
