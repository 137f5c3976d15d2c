#pragma once

// The reader's error texts. Every record reader of the data model words its
// failures through these functions, so that the interface sees one set of
// texts ("missing field `context`", "invalid type: null, expected a string").

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace brackwen::json {

using Json = nlohmann::json;

// How a found value is described: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", `string "x"`, "sequence", "map".
std::string describe_found(const Json& value);

// A float as its shortest round-trip digits, never with an exponent, and with
// ".0" when it is whole ("2.0", "1.5", "18446744073709552000.0").
std::string format_float_for_message(double value);

// A string between double quotes, with `"`, `\` and control characters escaped
// ("\n", "\t", "\r", "\0", others as "\u{1f}").
std::string quote_for_message(std::string_view text);

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
// "struct X with N elements" ("element" when N is 1).
std::string struct_with_elements(std::string_view expecting, std::size_t count);
inline constexpr std::string_view kFewerElements = "fewer elements in array";

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "there are no variants" when empty.
std::string expected_names(std::span<const std::string_view> names);
// "unknown variant `x`, expected ..." with `expected_names`.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "unknown field `k`, expected ..." with the record's keys in declared order.
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);

}  // namespace brackwen::json
