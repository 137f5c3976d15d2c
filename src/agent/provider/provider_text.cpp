#include "agent/provider/provider_text.h"

namespace brackwen::provider::text {

std::optional<std::size_t> utf8_error_offset(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // Skip ASCII eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            __builtin_memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return i;
        }
        if (i + len > n) return i;
        if (p[i + 1] < lo || p[i + 1] > hi) return i;
        for (std::size_t k = 2; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return i;
        }
        i += len;
    }
    return std::nullopt;
}

std::string describe_utf8_error(std::string_view s, std::size_t offset) {
    if (offset + 4 > s.size()) {
        // A sequence cut by the end of the text.
        bool truncated = true;
        const auto b = static_cast<unsigned char>(s[offset]);
        const std::size_t want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        if (want == 0 || offset + want <= s.size()) truncated = false;
        for (std::size_t k = offset + 1; truncated && k < s.size(); ++k) {
            if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) truncated = false;
        }
        if (truncated) return "incomplete utf-8 byte sequence from index " + std::to_string(offset);
    }
    return "invalid utf-8 sequence from index " + std::to_string(offset);
}

namespace {

// The length of the White_Space character ending at `end` (exclusive), or 0.
std::size_t trailing_space(std::string_view s, std::size_t end) {
    if (end == 0) return 0;
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) return is_white_space(b) ? 1 : 0;
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4)
        --start;
    std::size_t pos = start;
    const char32_t c = next_scalar(s, pos);
    return pos == end && is_white_space(c) ? end - start : 0;
}

}  // namespace

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t pos = begin;
        if (!is_white_space(next_scalar(s, pos))) break;
        begin = pos;
    }
    std::size_t end = s.size();
    while (end > begin) {
        const std::size_t n = trailing_space(s, end);
        if (n == 0) break;
        end -= n;
    }
    return s.substr(begin, end - begin);
}

std::string_view first_scalars(std::string_view s, std::size_t limit, bool* cut) {
    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < s.size() && count < limit) {
        next_scalar(s, pos);
        ++count;
    }
    if (pos > s.size()) pos = s.size();
    if (cut) *cut = pos < s.size();
    return s.substr(0, pos);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace brackwen::provider::text
