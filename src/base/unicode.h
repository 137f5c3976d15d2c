#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brackwen {

// True for the 25 code points of the Unicode White_Space property.
bool is_white_space(char32_t code_point) noexcept;

// The text with White_Space characters removed at both ends. The text is read
// as UTF-8; bytes that are not valid UTF-8 count as non-space and are kept.
std::string_view trim_white_space(std::string_view text) noexcept;

// The text split at runs of White_Space characters, without empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

// The characters of a UTF-8 text: every byte but continuation bytes counts,
// so a stray continuation byte counts nothing and an invalid lead byte one.
std::size_t count_chars(std::string_view text) noexcept;

inline bool contains(std::string_view text, std::string_view needle) noexcept {
    return text.find(needle) != std::string_view::npos;
}

// ASCII letters lower-cased; every other byte kept.
std::string ascii_lower(std::string_view text);

// Equality ignoring ASCII letter case only.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

// Full Unicode lower-casing of a UTF-8 text (ICU, root locale), so one
// character may become several ("\u0130" gives "i\u0307"). ASCII text takes
// a fast path; a text ICU cannot convert is returned unchanged.
std::string full_lower_case(std::string_view text);

}  // namespace brackwen
