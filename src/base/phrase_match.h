#pragma once

#include <span>
#include <string_view>

namespace brackwen {

// An ASCII letter, digit or "_": the bytes a word is made of where words are
// told apart by bytes. No byte of a character beyond ASCII is one.
constexpr bool is_word_byte(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether any of `phrases` is a byte substring of `text`.
inline bool contains_any(std::string_view text, std::span<const std::string_view> phrases) noexcept {
    for (const std::string_view phrase : phrases)
        if (text.find(phrase) != std::string_view::npos) return true;
    return false;
}

}  // namespace brackwen
