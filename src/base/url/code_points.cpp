/*
 * Converts between UTF-8 text, code points and percent escapes for the URL code. Encoding asks
 * in_encode_set about a code point and escapes its UTF-8 bytes if it is selected; decoding works
 * on bytes, so its result need not be valid UTF-8.
 */
#include "base/url/code_points.h"

#include "base/encoding/utf8.h"

namespace brackwen::url::detail {

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto step = utf8::decode_one(text);
        out.push_back(step.valid ? step.code_point : U'\uFFFD');
        // Each step must consume at least one byte, invalid input included, or the loop would not
        // end.
        text.remove_prefix(step.length);
    }
    return out;
}

bool in_encode_set(char32_t c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    // The cases from form down to query fall through, so each adds its characters to those below
    // it and their order matters; special_query and fragment stand alone. '?' is thus escaped in a
    // path but not in a query.
    switch (set) {
        case EncodeSet::form:
            if (c == '!' || (c >= '\'' && c <= ')') || c == '~') return true;
            [[fallthrough]];
        case EncodeSet::component:
            if ((c >= '$' && c <= '&') || c == '+' || c == ',') return true;
            [[fallthrough]];
        case EncodeSet::userinfo:
            if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|')
                return true;
            [[fallthrough]];
        case EncodeSet::path:
            if (c == '?' || c == '`' || c == '{' || c == '}') return true;
            [[fallthrough]];
        case EncodeSet::query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::special_query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case EncodeSet::fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::c0_control:
            return false;
    }
    return false;
}

void append_encoded(std::string& out, char32_t c, EncodeSet set) {
    if (!in_encode_set(c, set)) {
        // The cast loses nothing: in_encode_set selects everything outside 0x20 to 0x7E.
        out.push_back(static_cast<char>(c));
        return;
    }
    std::string bytes;
    utf8::append_code_point(bytes, c);
    static constexpr char kHex[] = "0123456789ABCDEF";
    // U+00E9 has the bytes C3 A9 and becomes "%C3%A9".
    for (const unsigned char b : bytes) {
        out.push_back('%');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(static_cast<unsigned char>(text[i + 1])) &&
            is_ascii_hex(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                            hex_value(static_cast<unsigned char>(text[i + 2]))));
            // Skipping both digits means the output is not decoded again: "%2541" gives "%41".
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace brackwen::url::detail
