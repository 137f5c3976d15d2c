/*
 * Finds Unicode white space in UTF-8 text and handles ASCII letter case byte by byte. Trimming and
 * splitting go through helpers that return the byte length of a space at a position, or 0 as the
 * signal to stop or to treat the bytes as text. Both return views, so the source text must outlive
 * the results.
 */
#include "base/unicode.h"

#include "base/encoding/utf8.h"

namespace brackwen {

bool is_white_space(char32_t c) noexcept {
    // The two tests before the switch settle ASCII quickly; the switch takes the scattered code
    // points and its default the range U+2000 to U+200A.
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Length of the White_Space character that starts at `pos`, or 0.
size_t space_at(std::string_view text, size_t pos) noexcept {
    const auto decoded = utf8::decode_one(text.substr(pos));
    if (decoded.length == 0 || !decoded.valid) return 0;
    return is_white_space(decoded.code_point) ? decoded.length : 0;
}

// Length of the White_Space character that ends just before `end`, or 0.
size_t space_before(std::string_view text, size_t end) noexcept {
    // A character is at most four bytes long; try the starts from nearest.
    for (size_t len = 1; len <= 4 && len <= end; ++len) {
        const size_t start = end - len;
        const auto byte = static_cast<unsigned char>(text[start]);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte: look further back
        const auto decoded = utf8::decode_one(text.substr(start, len));
        // The length must match exactly, or a stray continuation byte would be taken as part of a
        // space. For the bytes 20 80 the second try starts at 20 and decodes one byte, not two, so
        // nothing is trimmed.
        if (decoded.valid && decoded.length == len && is_white_space(decoded.code_point)) return len;
        return 0;
    }
    return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t len = space_at(text, begin);
        if (len == 0) break;
        begin += len;
    }
    size_t end = text.size();
    while (end > begin) {
        const size_t len = space_before(text, end);
        if (len == 0) break;
        end -= len;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t pos = 0;
    // npos means that no piece is open, so the second blank of "a  b" adds no empty piece.
    size_t start = std::string_view::npos;
    while (pos < text.size()) {
        const size_t len = space_at(text, pos);
        if (len > 0) {
            if (start != std::string_view::npos) pieces.push_back(text.substr(start, pos - start));
            start = std::string_view::npos;
            pos += len;
            continue;
        }
        if (start == std::string_view::npos) start = pos;
        const auto decoded = utf8::decode_one(text.substr(pos));
        // An invalid byte moves the scan on by one and stays in the piece.
        pos += decoded.valid ? decoded.length : 1;
    }
    if (start != std::string_view::npos) pieces.push_back(text.substr(start));
    return pieces;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
    // Equal sizes make b[i] valid for each index of a.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::size_t count_chars(std::string_view text) noexcept {
    std::size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

}  // namespace brackwen
