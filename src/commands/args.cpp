/*
 * Decodes arguments of a command call from its JSON payload into typed C++ values, or into an
 * error text saying what was wrong. The keyed readers near the end pass a key and a small
 * converter to `read_member`, which finds the member, settles the missing and null cases, and
 * wraps a converter's complaint with the command and key. Required readers then strip the optional
 * layer with `required`. Nothing is kept between calls.
 */
#include "commands/args.h"

#include <limits>

namespace brackwen::commands {

using nlohmann::json;

// The views point at string literals, so they never dangle. A value outside the enumerators
// reaches the empty text at the end.
std::string_view arg_kind_name(ArgKind kind) {
    switch (kind) {
        case ArgKind::text:
            return "text";
        case ArgKind::optional_text:
            return "optional text";
        case ArgKind::flag:
            return "flag";
        case ArgKind::optional_flag:
            return "optional flag";
        case ArgKind::count:
            return "count";
        case ArgKind::unsigned_number:
            return "unsigned number";
        case ArgKind::optional_unsigned_number:
            return "optional unsigned number";
        case ArgKind::json_value:
            return "JSON value";
        case ArgKind::optional_json_list:
            return "optional list of JSON values";
        case ArgKind::record:
            return "record";
        case ArgKind::app:
            return "app";
        case ArgKind::window:
            return "window";
        case ArgKind::webview:
            return "webview";
        case ArgKind::payload:
            return "payload";
    }
    return "";
}

std::string describe_found_value(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case json::value_t::string:
            // The default error handler of `dump` throws on invalid UTF-8; `replace` substitutes
            // such bytes, so an error text can still be built. The dump also adds the quotes and
            // escapes.
            return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "bytes";
    }
}

std::string invalid_type(const json& found, std::string_view expected) {
    return "invalid type: " + describe_found_value(found) + ", expected " + std::string(expected);
}

// For a value of the right type but out of range: 70000 read as a u16 gives "invalid value:
// integer `70000`, expected u16".
std::string invalid_value(const json& found, std::string_view expected) {
    return "invalid value: " + describe_found_value(found) + ", expected " + std::string(expected);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view description) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(description);
}

// Gives an error when the payload holds bytes, a null pointer when it is JSON but not an object or
// lacks the key, and otherwise a pointer into the payload itself. That pointer owns nothing and
// holds only while the call's payload is neither moved nor changed.
Result<const json*> find_member(const ArgSource& source, std::string_view key) {
    const auto* object = std::get_if<json>(&source.call.payload);
    if (!object) return make_error(bytes_payload_text(source.call.name, key));
    if (!object->is_object()) return static_cast<const json*>(nullptr);
    const auto it = object->find(key);
    if (it == object->end()) return static_cast<const json*>(nullptr);
    return &*it;
}

namespace {

// Reads an unsigned integer of at most `max`; `type_name` is the reader's
// expectation ("u16", "u64").
Result<std::uint64_t> read_unsigned(const json& value, std::uint64_t max, std::string_view type_name) {
    // Unsigned storage is tested first because `is_number_integer` is also true for it, and
    // reading 2^63 or more as `int64_t` would lose the value.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > max) return make_error(invalid_value(value, type_name));
        return n;
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        // The sign test comes before the cast: -1 would otherwise turn into 2^64-1 and pass the
        // u64 limit.
        if (n < 0 || static_cast<std::uint64_t>(n) > max) return make_error(invalid_value(value, type_name));
        return static_cast<std::uint64_t>(n);
    }
    return make_error(invalid_type(value, type_name));
}

// Shared shape of the readers: missing → required/absent, null → rejected or
// absent, otherwise `convert`.
template <typename T, typename Convert>
Result<std::optional<T>> read_member(const ArgSource& source, std::string_view key, bool optional,
                                     bool null_is_value, Convert convert) {
    auto member = find_member(source, key);
    if (!member) return std::move(member).error();
    const json* value = *member;
    if (value == nullptr) {
        if (optional) return std::optional<T>{};
        return make_error(missing_key_text(source.call.name, key));
    }
    // Null counts as absent only for optional readers. For a required one it goes on to `convert`,
    // so a null text ends in "invalid type: null, expected a string".
    if (value->is_null() && optional && !null_is_value) return std::optional<T>{};
    Result<T> converted = convert(*value);
    if (!converted) return make_error(invalid_args_text(source.call.name, key, converted.message()));
    return std::optional<T>(std::move(converted).value());
}

Result<std::string> to_text(const json& v) {
    if (!v.is_string()) return make_error(invalid_type(v, "a string"));
    return v.get<std::string>();
}
Result<bool> to_flag(const json& v) {
    if (!v.is_boolean()) return make_error(invalid_type(v, "a boolean"));
    return v.get<bool>();
}
Result<std::uint64_t> to_u64(const json& v) {
    return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

template <typename T>
Result<T> required(Result<std::optional<T>> r) {
    if (!r) return std::move(r).error();
    // The double dereference takes the Result's value, then the optional's. It relies on
    // `read_member` with `optional` false returning an error rather than an empty optional.
    return std::move(**r);
}

}  // namespace

namespace arg {

Result<std::string> Text::read(const ArgSource& s, std::string_view key) {
    return required(read_member<std::string>(s, key, false, false, to_text));
}
Result<std::optional<std::string>> OptionalText::read(const ArgSource& s, std::string_view key) {
    return read_member<std::string>(s, key, true, false, to_text);
}
Result<bool> Flag::read(const ArgSource& s, std::string_view key) {
    return required(read_member<bool>(s, key, false, false, to_flag));
}
Result<std::optional<bool>> OptionalFlag::read(const ArgSource& s, std::string_view key) {
    return read_member<bool>(s, key, true, false, to_flag);
}
Result<std::uint16_t> Count::read(const ArgSource& s, std::string_view key) {
    // The limit is checked on the 64-bit value, so the narrowing cast below can't drop bits: 65535
    // passes, 65536 is an error.
    auto r = required(read_member<std::uint64_t>(
        s, key, false, false, [](const json& v) { return read_unsigned(v, 65535, "u16"); }));
    if (!r) return std::move(r).error();
    return static_cast<std::uint16_t>(*r);
}
Result<std::uint64_t> Unsigned::read(const ArgSource& s, std::string_view key) {
    return required(read_member<std::uint64_t>(s, key, false, false, to_u64));
}
Result<std::optional<std::uint64_t>> OptionalUnsigned::read(const ArgSource& s, std::string_view key) {
    return read_member<std::uint64_t>(s, key, true, false, to_u64);
}
Result<json> JsonValue::read(const ArgSource& s, std::string_view key) {
    // The converter accepts any value, so an explicit null comes back as JSON null while a missing
    // key still fails.
    return required(read_member<json>(s, key, false, true, [](const json& v) -> Result<json> { return v; }));
}
Result<std::optional<std::vector<json>>> OptionalJsonList::read(const ArgSource& s, std::string_view key) {
    return read_member<std::vector<json>>(s, key, true, false,
                                          [](const json& v) -> Result<std::vector<json>> {
                                              if (!v.is_array())
                                                  return make_error(invalid_type(v, "a sequence"));
                                              // Elements are copied unchecked, nulls included. An
                                              // empty array gives a present, empty vector, unlike
                                              // a missing or null member, which gives no vector.
                                              return std::vector<json>(v.begin(), v.end());
                                          });
}

Result<json> Payload::read(const ArgSource& s, std::string_view) {
    // The key parameter is ignored, so the bytes failure names the fixed key "args". JSON is
    // copied whole, object or not.
    const auto* value = std::get_if<json>(&s.call.payload);
    if (!value) return make_error(bytes_payload_text(s.call.name, "args"));
    return *value;
}

}  // namespace arg
}  // namespace brackwen::commands
