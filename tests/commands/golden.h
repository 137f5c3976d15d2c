/*
 * Parses the golden command table from the source tree once, on first use, and hands out
 * references into that one document, which stay valid until the process ends. A missing file or an
 * unknown row name throws.
 */
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace brackwen::testing {

// The golden command table, contracts/commands.json.
inline const nlohmann::json& golden_commands() {
    static const nlohmann::json doc = [] {
        std::ifstream in(std::string(BRACKWEN_SOURCE_DIR) + "/contracts/commands.json");
        if (!in) throw std::runtime_error("contracts/commands.json is missing");
        return nlohmann::json::parse(in);
    }();
    return doc.at("commands");
}

inline const nlohmann::json& golden_row(const std::string& name) {
    for (const auto& row : golden_commands()) {
        if (row.at("name") == name) return row;
    }
    throw std::runtime_error("no golden row " + name);
}

}  // namespace brackwen::testing
