#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/unicode.h"

// Small text helpers of the provider client over the shared Unicode ones:
// UTF-8 checks with the decoder's description, trimming, and cuts counted
// in Unicode scalar values.
namespace brackwen::provider::text {

using brackwen::ascii_lower;
using brackwen::is_white_space;

// Decodes the scalar value at `pos` of valid UTF-8 and advances `pos`
// (never past the end).
inline char32_t next_scalar(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    const int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    char32_t c = b0 & (0x7F >> len);
    for (int i = 1; i < len && pos + i < s.size(); ++i) {
        c = (c << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    }
    pos = pos + len < s.size() ? pos + len : s.size();
    return c;
}

// The decoder's description of the first invalid UTF-8 sequence, or nothing
// when `s` is valid.
std::optional<std::string> utf8_problem(std::string_view s);

inline std::string_view trim(std::string_view s) {
    return trim_white_space(s);
}

// The first `limit` scalar values of `s`; `cut` is set when more followed.
std::string_view first_scalars(std::string_view s, std::size_t limit, bool* cut = nullptr);

}  // namespace brackwen::provider::text
