#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small text helpers of the provider client: UTF-8 checks, Unicode
// White_Space trimming and cuts counted in Unicode scalar values.
namespace brackwen::provider::text {

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the scalar value at `pos` of valid UTF-8 and advances `pos`.
inline char32_t next_scalar(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    char32_t c = b0 & (0x7F >> len);
    for (int i = 1; i < len && pos + i < s.size(); ++i)
        c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    pos = pos + len < s.size() ? pos + len : s.size();
    return c;
}

// Where the first invalid UTF-8 sequence starts, or nothing when `s` is valid.
std::optional<std::size_t> utf8_error_offset(std::string_view s);
// The description of invalid UTF-8 used in messages.
std::string describe_utf8_error(std::string_view s, std::size_t offset);

// `s` without White_Space at both ends (valid UTF-8 expected).
std::string_view trim(std::string_view s);

// The first `limit` scalar values of `s`; `cut` is set when more followed.
std::string_view first_scalars(std::string_view s, std::size_t limit, bool* cut = nullptr);

// ASCII letters lowered, other bytes unchanged.
std::string ascii_lower(std::string_view s);

}  // namespace brackwen::provider::text
