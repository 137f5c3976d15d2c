#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brackwen::json {

// Why a string body could not be decoded, and the byte offset to report.
struct StringScanError {
    const char* message;
    std::size_t offset;
};

// Decodes the body of a JSON string: `pos` is just after the opening quote
// and, on success, just after the closing one. Escapes are resolved,
// surrogate pairs joined and raw UTF-8 checked, so both the tree parser and
// the pull reader report the same texts for the same bad input.
std::optional<StringScanError> scan_json_string(std::string_view text, std::size_t& pos, std::string& out);

}  // namespace brackwen::json
