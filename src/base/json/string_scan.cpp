/*
 * Decodes the bytes after an opening quote by alternating between bulk copies of plain ASCII and
 * special handling of the byte that stopped the copy. That byte decides what follows: a quote ends
 * the string, a control byte fails, a byte from 0x80 up starts a UTF-8 sequence to check, and a
 * backslash starts an escape. Output is appended to `out` along the way, so after a failure `out`
 * keeps what was decoded so far and `pos` may have moved.
 */
#include "base/json/string_scan.h"

#include <cstdint>

#include "base/encoding/utf8.h"

namespace brackwen::json {
namespace {

// Returns -1 for a non-hex character, which keeps it distinct from the digit 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr const char* kEof = "EOF while parsing a string";

// Reads four hex digits at `pos`.
std::optional<StringScanError> read_hex4(std::string_view text, std::size_t& pos, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= text.size()) return StringScanError{kEof, text.size()};
        const int digit = hex_value(text[pos]);
        if (digit < 0) return StringScanError{"invalid escape", pos};
        // "00e9" gives 0, 0, 14, then 14 * 16 + 9 = 233; four digits reach at most 0xFFFF, so this
        // cannot overflow.
        value = value * 16 + static_cast<std::uint32_t>(digit);
        ++pos;
    }
    return std::nullopt;
}

}  // namespace

std::optional<StringScanError> scan_json_string(std::string_view text, std::size_t& pos, std::string& out) {
    while (true) {
        // Copy the plain run in one go.
        std::size_t run = pos;
        while (run < text.size()) {
            const auto c = static_cast<unsigned char>(text[run]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++run;
        }
        out.append(text.substr(pos, run - pos));
        pos = run;
        if (pos >= text.size()) return StringScanError{kEof, text.size()};
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c == '"') {
            ++pos;
            return std::nullopt;
        }
        if (c < 0x20)
            return StringScanError{"control character (\\u0000-\\u001F) found while parsing a string", pos};
        if (c >= 0x80) {
            const auto step = utf8::decode_one(text.substr(pos));
            if (!step.valid) return StringScanError{"invalid unicode code point", pos};
            out.append(text.substr(pos, step.length));
            pos += step.length;
            continue;
        }
        // A backslash.
        ++pos;
        if (pos >= text.size()) return StringScanError{kEof, text.size()};
        const char e = text[pos++];
        switch (e) {
            case '"':
            case '\\':
            case '/':
                out.push_back(e);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                std::uint32_t unit = 0;
                if (auto bad = read_hex4(text, pos, unit)) return bad;
                // A low surrogate cannot start a pair, and passing it on would append half a
                // character.
                if (unit >= 0xDC00 && unit <= 0xDFFF)
                    return StringScanError{"lone leading surrogate in hex escape", pos - 1};
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (pos + 1 >= text.size() || text[pos] != '\\' || text[pos + 1] != 'u') {
                        if (pos >= text.size()) return StringScanError{kEof, text.size()};
                        return StringScanError{"unexpected end of hex escape", pos};
                    }
                    pos += 2;
                    std::uint32_t low = 0;
                    if (auto bad = read_hex4(text, pos, low)) return bad;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return StringScanError{"lone leading surrogate in hex escape", pos - 1};
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                utf8::append_code_point(out, static_cast<char32_t>(unit));
                break;
            }
            default:
                // `pos` has already passed the escape letter, so one is subtracted to report the
                // letter itself.
                return StringScanError{"invalid escape", pos - 1};
        }
    }
}

}  // namespace brackwen::json
