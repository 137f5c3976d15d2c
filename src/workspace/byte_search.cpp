#include "workspace/byte_search.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace brackwen::workspace {

namespace {

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// The first offset at or after `from` where `needle` occurs in `haystack`,
// with ASCII case folded when `Fold` (the needle is then in lower case).
// Candidates come sixteen at a time from the positions where the needle's
// first and last bytes both occur, and are then compared in full: unlike
// memmem, whose scalar loops step a few bytes at a time for short needles,
// this keeps a short needle such as "foo_" at vector speed, and it folds
// case without a folded copy of the text.
template <bool Fold>
size_t find_pair(std::string_view haystack, std::string_view needle, size_t from) {
    const size_t n = haystack.size();
    const size_t m = needle.size();
    if (from > n || n - from < m) return std::string_view::npos;
    if (m == 0) return from;
    const char* const text = haystack.data();
    const auto matches_at = [&](size_t at) {
        if constexpr (Fold) {
            for (size_t j = 0; j < m; ++j)
                if (ascii_lower(text[at + j]) != needle[j]) return false;
            return true;
        } else {
            return std::memcmp(text + at, needle.data(), m) == 0;
        }
    };
    const size_t last_start = n - m;
    size_t at = from;
#ifdef __SSE2__
    const char first = needle[0];
    const char last = needle[m - 1];
    const __m128i first_a = _mm_set1_epi8(first);
    const __m128i first_b = _mm_set1_epi8(Fold ? ascii_upper(first) : first);
    const __m128i last_a = _mm_set1_epi8(last);
    const __m128i last_b = _mm_set1_epi8(Fold ? ascii_upper(last) : last);
    // Sixteen start positions at a time while all of them are valid ones.
    for (; at + 15 <= last_start; at += 16) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + m - 1));
        __m128i hit_head = _mm_cmpeq_epi8(head, first_a);
        __m128i hit_tail = _mm_cmpeq_epi8(tail, last_a);
        if constexpr (Fold) {
            hit_head = _mm_or_si128(hit_head, _mm_cmpeq_epi8(head, first_b));
            hit_tail = _mm_or_si128(hit_tail, _mm_cmpeq_epi8(tail, last_b));
        }
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(hit_head, hit_tail)));
        while (mask != 0) {
            const size_t candidate = at + static_cast<size_t>(__builtin_ctz(mask));
            if (matches_at(candidate)) return candidate;
            mask &= mask - 1;
        }
    }
#endif
    for (; at <= last_start; ++at)
        if (matches_at(at)) return at;
    return std::string_view::npos;
}

}  // namespace

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

size_t find_bytes(std::string_view haystack, std::string_view needle, size_t from) {
    return find_pair<false>(haystack, needle, from);
}

bool find_ascii_folded(std::string_view text, std::string_view needle) {
    return find_pair<true>(text, needle, 0) != std::string_view::npos;
}

size_t find_ascii_folded_at(std::string_view text, std::string_view needle, size_t from) {
    return find_pair<true>(text, needle, from);
}

namespace {

// Whether `at` holds for an offset of the `n` bytes. `at` is false wherever
// `pick` (sixteen bytes at a time) leaves a zero byte, so only the offsets
// it marks are asked.
template <typename Pick, typename At>
bool any_offset(const unsigned char* bytes, size_t n, const Pick& pick, const At& at) {
    size_t offset = 0;
#ifdef __SSE2__
    for (; n - offset >= 16; offset += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + offset));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(pick(block)));
        while (mask != 0) {
            if (at(offset + static_cast<size_t>(__builtin_ctz(mask)))) return true;
            mask &= mask - 1;
        }
    }
#else
    (void)pick;
#endif
    for (; offset < n; ++offset)
        if (at(offset)) return true;
    return false;
}

// Whether a UTF-8 sequence of U+0130, U+017F or U+212A starts at `at`.
bool partner_at(const unsigned char* bytes, size_t n, size_t at) {
    switch (bytes[at]) {
        case 0xC4:  // U+0130
            return at + 1 < n && bytes[at + 1] == 0xB0;
        case 0xC5:  // U+017F
            return at + 1 < n && bytes[at + 1] == 0xBF;
        case 0xE2:  // U+212A
            return at + 2 < n && bytes[at + 1] == 0x84 && bytes[at + 2] == 0xAA;
        default:
            return false;
    }
}

}  // namespace

bool has_ascii_case_partner(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
#ifdef __SSE2__
    // One pass for the three lead bytes.
    const __m128i c4 = _mm_set1_epi8(static_cast<char>(0xC4));
    const __m128i c5 = _mm_set1_epi8(static_cast<char>(0xC5));
    const __m128i e2 = _mm_set1_epi8(static_cast<char>(0xE2));
    const auto pick = [&](__m128i block) {
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, c4), _mm_cmpeq_epi8(block, c5)),
                            _mm_cmpeq_epi8(block, e2));
    };
#else
    const int pick = 0;
#endif
    return any_offset(bytes, n, pick, [&](size_t at) { return partner_at(bytes, n, at); });
}

bool may_decode_to_ascii_case_partner(std::string_view bytes_text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(bytes_text.data());
    const size_t n = bytes_text.size();
    const auto digit = [&](size_t at) { return at < n && bytes[at] >= '0' && bytes[at] <= '9'; };
    const auto four_byte_at = [&](size_t at) {
        return digit(at + 1) && at + 2 < n && bytes[at + 2] >= 0x80 && digit(at + 3);
    };
#ifdef __SSE2__
    // Both forms begin with a byte of 0x80 or more: a block of ASCII is
    // passed over with one test.
    const auto pick = [](__m128i block) { return block; };
#else
    const int pick = 0;
#endif
    return any_offset(bytes, n, pick, [&](size_t at) {
        return bytes[at] >= 0x80 && (partner_at(bytes, n, at) || four_byte_at(at));
    });
}

}  // namespace brackwen::workspace
