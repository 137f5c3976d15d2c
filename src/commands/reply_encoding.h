#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/json_writer.h"
#include "commands/reply.h"

namespace brackwen::commands {

// A unit result: the interface receives null.
struct Unit {};

// Raw bytes: a binary reply, never JSON.
struct Bytes {
    std::string data;
};

// JSON text already written by a record writer in its declared key order.
struct JsonText {
    std::string text;
};

// Encoders of the reply shapes. A record type gets its reply by providing
// `std::string to_json_text(const T&)` next to itself (found by lookup).
inline Reply encode_reply(bool v) {
    return Reply::json(v ? "true" : "false");
}
inline Reply encode_reply(const Unit&) {
    return Reply::json("null");
}
inline Reply encode_reply(const Bytes& v) {
    return Reply::bytes(v.data);
}
inline Reply encode_reply(const JsonText& v) {
    return Reply::json(v.text);
}
inline Reply encode_reply(const nlohmann::json& v) {
    try {
        return Reply::json(v.dump());
    } catch (const nlohmann::json::exception& e) {
        return Reply::error(e.what());
    }
}
// Text replies can be whole files: escaped into one buffer of the right size.
// Invalid UTF-8 becomes U+FFFD, as in every other JSON the backend writes.
inline Reply encode_reply(const std::string& v) {
    std::string out;
    out.reserve(v.size() + 2 + kReplyEnvelopeRoom);
    json::append_escaped_string(out, v);
    return Reply::json(std::move(out));
}
inline Reply encode_reply(const std::optional<std::string>& v) {
    return v ? encode_reply(*v) : Reply::json("null");
}

template <typename T>
requires requires(const T& t) {
    { to_json_text(t) } -> std::convertible_to<std::string>;
}
Reply encode_reply(const T& v) {
    return Reply::json(to_json_text(v));
}

template <typename T>
Reply encode_reply(const std::vector<T>& items) {
    std::string out = "[";
    for (const auto& item : items) {
        Reply one = encode_reply(item);
        if (!one.ok()) return one;
        if (out.size() > 1) out += ',';
        out += one.data;
    }
    out += ']';
    return Reply::json(std::move(out));
}

}  // namespace brackwen::commands
