#pragma once

#include <string>
#include <string_view>

// Code point helpers shared by the URL parser's parts.
namespace brackwen::url::detail {

// UTF-8 to code points; a byte that is not part of a valid sequence becomes
// U+FFFD, as a browser's decoder does.
std::u32string decode_utf8(std::string_view text);

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component, form };

bool in_encode_set(char32_t c, EncodeSet set);
// Appends `c`, percent-encoded as UTF-8 when it is in `set`.
void append_encoded(std::string& out, char32_t c, EncodeSet set);

// Decodes "%XX" escapes; other bytes, and a "%" not followed by two hex
// digits, stay as they are.
std::string percent_decode(std::string_view text);

inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    return static_cast<int>(c - 'A' + 10);
}

}  // namespace brackwen::url::detail
