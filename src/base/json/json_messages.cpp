/*
 * Builds the wording of JSON reading errors out of found values, key names, lengths and lists of
 * allowed names. A caller that holds a DOM value goes through describe_found, which formats
 * numbers and strings with the two helpers above it, and the result is joined to the expectation
 * by the _text functions. Lists of allowed names are worded by expected_names for both unknown
 * variants and unknown fields. There is no shared state: the functions return new strings and can
 * be called in any order.
 */
#include "base/json/json_messages.h"

#include <charconv>
#include <cstdio>

namespace brackwen::json {

std::string format_float_for_message(double value) {
    // The shortest digits that round-trip, laid out without an exponent.
    char buffer[64];
    // The shortest scientific form of a double takes at most 24 characters, as in
    // -1.7976931348623157e+308, so the buffer cannot run out.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc()) return "NaN";
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    // Has to come before the split below: these two words have no 'e', so there would be no
    // exponent for stoi to read.
    if (text.find_first_of("ni") != std::string_view::npos) return std::string(text);  // inf, nan
    std::string out;
    // With the sign taken off, the rest is digits, a point and the exponent. Negative zero keeps
    // its sign and comes out as "-0.0".
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    // stoi takes the plus sign that to_chars writes, so "+03" reads as 3.
    const int exponent = std::stoi(std::string(text.substr(e + 1)));
    const int point = exponent + 1;  // digits before the decimal point
    // 0.00015 is "1.5e-04": digits "15", point -3, so three zeros go between "0." and the digits.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // 1500 is "1.5e+03": digits "15", point 4, so two zeros are added and the result is
        // "1500.0".
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        // 12.5 is "1.25e+01": digits "125", point 2, which splits them into "12" and "5".
        out += digits.substr(0, static_cast<std::size_t>(point));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string quote_for_message(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        // char may be signed; without the cast, bytes from 0x80 up would compare as negative and
        // be escaped as control characters. As it is, UTF-8 sequences pass through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    char hex[16];
                    std::snprintf(hex, sizeof hex, "\\u{%x}", byte);
                    out += hex;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string describe_found(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        // Kept apart from the signed case because values above the signed 64-bit maximum, such as
        // 18446744073709551615, would otherwise print as negative numbers.
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + format_float_for_message(value.get<double>()) + "`";
        case Json::value_t::string:
            return "string " + quote_for_message(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            break;
    }
    return "unit value";
}

std::string missing_field(std::string_view key) {
    std::string out = "missing field `";
    out.append(key);
    out.push_back('`');
    return out;
}

std::string duplicate_field(std::string_view key) {
    std::string out = "duplicate field `";
    out.append(key);
    out.push_back('`');
    return out;
}

// Takes a finished description of what was found, for callers that have no DOM value to describe.
std::string invalid_type_text(std::string_view found, std::string_view expected) {
    std::string out = "invalid type: ";
    out.append(found);
    out += ", expected ";
    out.append(expected);
    return out;
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return invalid_type_text(describe_found(found), expected);
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
    std::string out = "invalid value: ";
    out.append(found);
    out += ", expected ";
    out.append(expected);
    return out;
}

std::string invalid_value(const Json& found, std::string_view expected) {
    return invalid_value_text(describe_found(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    std::string out = "invalid length ";
    out += std::to_string(length);
    out += ", expected ";
    out.append(expected);
    return out;
}

std::string struct_with_elements(std::string_view expecting, std::size_t count) {
    std::string out(expecting);
    out += " with ";
    out += std::to_string(count);
    // Only a count of 1 takes the singular; 0 reads "0 elements".
    out += count == 1 ? " element" : " elements";
    return out;
}

// Keeps the order of the given names and puts them between backquotes without escaping them.
std::string expected_names(std::span<const std::string_view> names) {
    auto quoted = [](std::string_view name) {
        std::string out = "`";
        out.append(name);
        out.push_back('`');
        return out;
    };
    if (names.empty()) return "there are no variants";
    if (names.size() == 1) return quoted(names[0]);
    if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted(names[i]);
    }
    return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    std::string out = "unknown variant `";
    out.append(name);
    // Handled here because the general path would put "expected" before a phrase that already says
    // there is nothing to expect.
    if (names.empty()) return out + "`, there are no variants";
    out += "`, expected ";
    out += expected_names(names);
    return out;
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
    std::string out = "unknown field `";
    out.append(key);
    // expected_names speaks of variants when its list is empty, so a record without keys needs its
    // own ending.
    if (keys.empty()) return out + "`, there are no fields";
    out += "`, expected ";
    out += expected_names(keys);
    return out;
}

}  // namespace brackwen::json
