#pragma once

// Whether a record's text from the kit's writer and its dynamic dump hold
// the same members and values, key order aside: a member the dump leaves out
// may be written as null only (an absent value the table writes as null),
// and a member the writer leaves out may be only null or an empty list or
// map in the dump (an empty default). `why` names the first difference.

#include <nlohmann/json.hpp>
#include <string>

namespace brackwen::testing {

inline bool written_agrees_with_dump(const nlohmann::json& written, const nlohmann::json& dumped,
                                     std::string& why, const std::string& at = "") {
    if (!written.is_object() || !dumped.is_object()) {
        if (written.is_array() && dumped.is_array() && written.size() == dumped.size()) {
            for (std::size_t i = 0; i < written.size(); ++i) {
                if (!written_agrees_with_dump(written[i], dumped[i], why, at + "/" + std::to_string(i)))
                    return false;
            }
            return true;
        }
        if (written == dumped) return true;
        why = at + ": " + written.dump() + " against " + dumped.dump();
        return false;
    }
    for (const auto& [key, value] : written.items()) {
        if (!dumped.contains(key)) {
            if (value.is_null()) continue;
            why = at + "/" + key + " is written but not dumped";
            return false;
        }
        if (!written_agrees_with_dump(value, dumped[key], why, at + "/" + key)) return false;
    }
    for (const auto& [key, value] : dumped.items()) {
        if (written.contains(key)) continue;
        if (value.is_null() || ((value.is_array() || value.is_object()) && value.empty())) continue;
        why = at + "/" + key + " is dumped but not written";
        return false;
    }
    return true;
}

}  // namespace brackwen::testing
