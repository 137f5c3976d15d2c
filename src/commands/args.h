#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "commands/command_call.h"

namespace brackwen::commands {

// How an argument of a command is read from the call. Each kind names the
// C++ type the body receives. Keys are exact; members no argument names are
// ignored; nothing is ever coerced from a string.
enum class ArgKind {
    text,
    optional_text,
    flag,
    optional_flag,
    count,                     // integer 0..65535
    unsigned_number,           // integer 0..2^64-1
    optional_unsigned_number,  // the same, absent when missing or null
    json_value,                // any value, null accepted
    optional_json_list,        // array of values, absent when missing or null
    record,                    // an object (or positional array) read by the record's reader
    app,                       // supplied by the host, never read from the payload
    window,
    webview,
    payload,  // the whole argument value as sent, for rows that read it their own way
};

std::string_view arg_kind_name(ArgKind kind);

// The reader's description of a value that failed, e.g. "integer `70000`" or
// `string "x"`.
std::string describe_found_value(const nlohmann::json& value);
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_value(const nlohmann::json& found, std::string_view expected);

// What the dispatcher hands each argument reader: the call and the host's
// handles.
struct ArgSource {
    const CommandCall& call;
    AppHandle* app = nullptr;
};

// The framework's argument failure texts.
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view description);

// Finds the member `key`: nullptr when missing; an error text for a bytes
// payload.
Result<const nlohmann::json*> find_member(const ArgSource& source, std::string_view key);

// Readers for each kind. Each returns the decoded value or the full argument
// failure text naming command and key.
namespace arg {

struct Text {
    static constexpr ArgKind kind = ArgKind::text;
    using type = std::string;
    static Result<type> read(const ArgSource& source, std::string_view key);
};
struct OptionalText {
    static constexpr ArgKind kind = ArgKind::optional_text;
    using type = std::optional<std::string>;
    static Result<type> read(const ArgSource& source, std::string_view key);
};
struct Flag {
    static constexpr ArgKind kind = ArgKind::flag;
    using type = bool;
    static Result<type> read(const ArgSource& source, std::string_view key);
};
struct OptionalFlag {
    static constexpr ArgKind kind = ArgKind::optional_flag;
    using type = std::optional<bool>;
    static Result<type> read(const ArgSource& source, std::string_view key);
};
struct Count {
    static constexpr ArgKind kind = ArgKind::count;
    using type = std::uint16_t;
    static Result<type> read(const ArgSource& source, std::string_view key);
};
struct Unsigned {
    static constexpr ArgKind kind = ArgKind::unsigned_number;
    using type = std::uint64_t;
    static Result<type> read(const ArgSource& source, std::string_view key);
};
struct OptionalUnsigned {
    static constexpr ArgKind kind = ArgKind::optional_unsigned_number;
    using type = std::optional<std::uint64_t>;
    static Result<type> read(const ArgSource& source, std::string_view key);
};
struct JsonValue {
    static constexpr ArgKind kind = ArgKind::json_value;
    using type = nlohmann::json;
    static Result<type> read(const ArgSource& source, std::string_view key);
};
struct OptionalJsonList {
    static constexpr ArgKind kind = ArgKind::optional_json_list;
    using type = std::optional<std::vector<nlohmann::json>>;
    static Result<type> read(const ArgSource& source, std::string_view key);
};

// A record read by `Reader`, a callable `Result<T>(const nlohmann::json&)`
// whose error message is the record reader's description of the mismatch.
template <typename T, auto Reader>
struct Record {
    static constexpr ArgKind kind = ArgKind::record;
    using type = T;
    static Result<type> read(const ArgSource& source, std::string_view key) {
        auto member = find_member(source, key);
        if (!member) return std::move(member).error();
        if (*member == nullptr) return make_error(missing_key_text(source.call.name, key));
        Result<T> value = Reader(**member);
        if (!value) return make_error(invalid_args_text(source.call.name, key, value.message()));
        return value;
    }
};

// Supplied by the host; these take no key.
struct App {
    static constexpr ArgKind kind = ArgKind::app;
    using type = AppHandle*;
    static Result<type> read(const ArgSource& source, std::string_view) { return source.app; }
};
struct Window {
    static constexpr ArgKind kind = ArgKind::window;
    using type = std::string;
    static Result<type> read(const ArgSource& source, std::string_view) { return source.call.window_label; }
};
struct Webview {
    static constexpr ArgKind kind = ArgKind::webview;
    using type = ViewHandle;
    static Result<type> read(const ArgSource& source, std::string_view) { return source.call.view; }
};

// The call's whole JSON argument value, unread: the framework operations
// read their members leniently and word their own failures. Takes no key.
struct Payload {
    static constexpr ArgKind kind = ArgKind::payload;
    using type = nlohmann::json;
    static Result<type> read(const ArgSource& source, std::string_view key);
};

}  // namespace arg
}  // namespace brackwen::commands
