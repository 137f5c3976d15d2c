#pragma once

// Lenient lookups in JSON read from outside (provider answers, session
// files): a key is found by its exact name, only in an object, and a value of
// another kind counts as absent.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace brackwen::json_access {

using Json = nlohmann::json;

// The member `key` of an object, or null.
inline const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// The member `key` when it holds a string, or null.
inline const std::string* string_member(const Json& value, std::string_view key) {
    const Json* m = member(value, key);
    return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

inline bool string_member_is(const Json& value, std::string_view key, std::string_view expected) {
    const std::string* s = string_member(value, key);
    return s && *s == expected;
}

}  // namespace brackwen::json_access
