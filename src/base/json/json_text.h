#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brackwen::json {

// Deepest nesting of arrays and objects that parse_json_text accepts; deeper
// documents would overflow the stack in the recursive copy and dump.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses one JSON document into nlohmann's DOM: object keys in byte order,
// the last of duplicate keys wins, integers, unsigned integers and floats
// kept apart. Only blanks (space, tab, LF, CR) may surround the value; a
// leading byte-order mark is refused. Failures read like
// "expected `,` or `}` at line 3 column 7" (column counted in bytes).
Result<nlohmann::json> parse_json_text(std::string_view text);

// nlohmann::json::parse (same acceptance, same exceptions) with the depth
// bound of parse_json_text: a text whose arrays and objects nest deeper than
// kMaxJsonDepth throws nlohmann's parse_error "recursion limit exceeded".
// nlohmann's parser keeps its own stack on the heap, but copying, comparing
// and dumping the value it builds recurse once per level, so a value a
// million levels deep parses and then overflows the stack where it is used.
nlohmann::json parse_json_bounded(std::string_view text);

// True when the arrays and objects of `text` nest deeper than `limit` (the
// outermost one is level 1). Brackets inside strings do not count; the text
// need not be valid JSON.
bool json_nests_deeper_than(std::string_view text, std::size_t limit);

// The message followed by " at line L column C" for a byte offset into the
// text: a byte there counts as read (column 1-based), the end of the text as
// the column after the last byte read.
std::string with_text_position(std::string_view message, std::string_view text, std::size_t offset);

// Two-space indented JSON followed by "\n"; invalid UTF-8 inside strings is
// replaced by U+FFFD instead of failing.
std::string format_json_pretty(const nlohmann::json& value);

// Compact JSON (no blanks), invalid UTF-8 replaced by U+FFFD.
std::string format_json_compact(const nlohmann::json& value);

}  // namespace brackwen::json
