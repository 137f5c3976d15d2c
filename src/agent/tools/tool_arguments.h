#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brackwen::tools {

// Shared readers of optional tool arguments. A key that is absent or null
// gives nothing; a value of another type fails with the reader's message,
// the key in place of the placeholder. Nothing is trimmed or converted.

// "Workspace tool argument `{}` must be a string"
Result<std::optional<std::string>> read_optional_string_argument(const nlohmann::json& arguments,
                                                                 std::string_view key);

// A non-negative JSON integer (5.0, -1 and "5" fail):
// "Workspace tool argument `{}` must be a positive integer"
Result<std::optional<std::uint64_t>> read_optional_count_argument(const nlohmann::json& arguments,
                                                                  std::string_view key);

// A string (a list of one) or an array of strings:
// "Workspace tool argument `{}` must be a string or string array"
Result<std::optional<std::vector<std::string>>> read_optional_string_list_argument(
    const nlohmann::json& arguments, std::string_view key);

// "Workspace tool argument `{}` must be a boolean"
Result<std::optional<bool>> read_optional_bool_argument(const nlohmann::json& arguments,
                                                        std::string_view key);

// The member of an object, or nullptr when it is absent or null.
const nlohmann::json* present_member(const nlohmann::json& arguments, std::string_view key);

// Whether a value is a non-negative JSON integer, and its value.
std::optional<std::uint64_t> as_count(const nlohmann::json& value);

std::string string_argument_error(std::string_view key);
std::string count_argument_error(std::string_view key);

// The message of a tool whose arguments are not an object.
// A failure of arguments that do not fit the tool's schema, which the model
// can correct by itself.
inline Error argument_error(std::string message) {
    return make_error(ErrorKind::invalid_argument, std::move(message));
}

inline constexpr std::string_view kArgumentsMustBeObject = "Workspace tool arguments must be a JSON object";

// A count argument with its default, 0 counted as 1, cut to `maximum`.
std::uint64_t clamp_count(std::optional<std::uint64_t> value, std::uint64_t fallback, std::uint64_t maximum);

}  // namespace brackwen::tools
