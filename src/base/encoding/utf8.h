#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brackwen::utf8 {

// One step of decoding. For a valid character `length` is its byte count; for
// an invalid one it is the length of the maximal invalid subpart (the lead
// byte and the continuation bytes that could still have begun a character),
// at least 1. `length` is 0 only for empty input.
struct Step {
    char32_t code_point = 0;
    size_t length = 0;
    bool valid = false;
    bool truncated = false;  // invalid only because the input ended inside it
};

// Decodes the character at the start of `bytes`.
Step decode_one(std::string_view bytes) noexcept;

// The first invalid sequence of a text: where valid UTF-8 stops, and the
// length of the offending sequence (0 when the input ends inside it).
struct Invalid {
    size_t valid_up_to = 0;
    size_t error_length = 0;
};

// Strict validation: overlong forms, surrogates and values above U+10FFFF
// are invalid. Empty result means the whole text is valid UTF-8.
std::optional<Invalid> find_invalid(std::string_view bytes) noexcept;

inline bool is_valid(std::string_view bytes) noexcept {
    return !find_invalid(bytes).has_value();
}

// "invalid utf-8 sequence of 1 bytes from index 3" or
// "incomplete utf-8 byte sequence from index 3".
std::string describe(const Invalid& invalid);

// Appends the UTF-8 form of a code point (a scalar value).
void append_code_point(std::string& out, char32_t code_point);

// Lenient decoding: every maximal invalid subpart becomes one U+FFFD, as the
// WHATWG decoder and Python's bytes.decode('utf-8', 'replace') do.
std::string decode_lossy(std::string_view bytes);
void append_lossy(std::string& out, std::string_view bytes);

// Bytes at the end of `bytes` (at most 3) that begin a character the buffer
// cuts off: a lead byte with fewer continuation bytes than it needs, all of
// them still possible. 0 when the buffer does not end inside a character.
size_t incomplete_suffix_length(std::string_view bytes) noexcept;

// Continuation bytes at the start of `bytes` (at most 3) that belong to a
// character begun before the buffer.
size_t orphan_prefix_length(std::string_view bytes) noexcept;

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace brackwen::utf8
