#include "workspace/byte_search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define BRACKWEN_BYTE_SEARCH_AVX2 1
#endif

namespace brackwen::workspace {

namespace {

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Whether `needle` (in lower case when `Fold`) is at `text`.
template <bool Fold>
bool pair_matches(const char* text, std::string_view needle) {
    if constexpr (Fold) {
        for (size_t j = 0; j < needle.size(); ++j)
            if (ascii_lower(text[j]) != needle[j]) return false;
        return true;
    } else {
        return std::memcmp(text, needle.data(), needle.size()) == 0;
    }
}

#ifdef BRACKWEN_BYTE_SEARCH_AVX2
// Whether the processor runs AVX2; the wider scans below are used only then.
const bool g_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// The bit that folds an ASCII letter's case when `Fold`: with it set, both
// cases of the letter compare equal to the lower one, and no other byte
// does.
template <bool Fold>
char fold_bit(char c) {
    return Fold && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ? char{0x20} : char{0};
}

// find_pair's scan 32 and 64 start positions at a time. Returns the first
// match, or npos with `at` advanced to the first start position not yet
// looked at.
// With `Track`, `first_high` (npos on entry) is set to the start of the
// first block of bytes the loads covered that holds a byte of 0x80 or more,
// so that a caller's second look for characters beyond ASCII can begin
// there: every sequence it looks for begins with such a byte.
template <bool Fold, bool Track = false>
__attribute__((target("avx2"))) size_t find_pair_avx2(const char* text, std::string_view needle, size_t& at,
                                                      size_t last_start, size_t* first_high = nullptr) {
    const size_t m = needle.size();
    const __m256i first = _mm256_set1_epi8(needle[0]);
    const __m256i last = _mm256_set1_epi8(needle[m - 1]);
    const __m256i first_fold = _mm256_set1_epi8(fold_bit<Fold>(needle[0]));
    const __m256i last_fold = _mm256_set1_epi8(fold_bit<Fold>(needle[m - 1]));
    const auto candidates = [&](size_t offset) __attribute__((target("avx2"))) {
        const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + offset));
        const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + offset + m - 1));
        return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(head, first_fold), first),
                                _mm256_cmpeq_epi8(_mm256_or_si256(tail, last_fold), last));
    };
    const auto verify = [&](size_t base, std::uint64_t mask) {
        while (mask != 0) {
            const size_t candidate = base + static_cast<size_t>(__builtin_ctzll(mask));
            if (pair_matches<Fold>(text + candidate, needle)) return candidate;
            mask &= mask - 1;
        }
        return std::string_view::npos;
    };
    // Whether the `bytes` loaded from `offset` on hold a byte beyond ASCII:
    // looked at only until the first such block is found.
    const auto note = [&](size_t offset, __m256i bytes) __attribute__((target("avx2"))) {
        if constexpr (Track) {
            if (*first_high == std::string_view::npos && _mm256_movemask_epi8(bytes) != 0) *first_high = offset;
        }
    };
    const auto load = [text](size_t offset) __attribute__((target("avx2"))) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + offset));
    };
    for (; at + 63 <= last_start; at += 64) {
        const __m256i low = candidates(at);
        const __m256i high_half = candidates(at + 32);
        if constexpr (Track) note(at, _mm256_or_si256(load(at), load(at + 32)));
        if (_mm256_testz_si256(_mm256_or_si256(low, high_half), _mm256_or_si256(low, high_half))) continue;
        const std::uint64_t mask =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high_half))) << 32;
        if (const size_t found = verify(at, mask); found != std::string_view::npos) return found;
    }
    for (; at + 31 <= last_start; at += 32) {
        if constexpr (Track) note(at, load(at));
        const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(candidates(at)));
        if (const size_t found = verify(at, mask); found != std::string_view::npos) return found;
    }
    return std::string_view::npos;
}
#endif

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
    const auto matches_at = [&](size_t at) { return pair_matches<Fold>(text + at, needle); };
    const size_t last_start = n - m;
    size_t at = from;
#ifdef BRACKWEN_BYTE_SEARCH_AVX2
    if (g_avx2) {
        const size_t found = find_pair_avx2<Fold>(text, needle, at, last_start);
        if (found != std::string_view::npos) return found;
    }
#endif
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

// find_ascii_folded(text, needle) || partner(text), where `partner` looks
// for sequences that each begin with a byte of 0x80 or more. One pass over
// the bytes where the processor allows: the folded scan also notes where
// the first byte beyond ASCII went by, and the second look begins there, so
// the ASCII stretch before it (a whole file of plain ASCII) is read once.
template <typename Partner>
bool find_folded_or(std::string_view text, std::string_view needle, const Partner& partner) {
#ifdef BRACKWEN_BYTE_SEARCH_AVX2
    if (g_avx2 && !needle.empty() && text.size() >= needle.size()) {
        size_t at = 0;
        size_t first_high = std::string_view::npos;
        if (find_pair_avx2<true, true>(text.data(), needle, at, text.size() - needle.size(), &first_high) !=
            std::string_view::npos)
            return true;
        if (find_pair<true>(text, needle, at) != std::string_view::npos) return true;
        return partner(text.substr(std::min(first_high, at)));
    }
#endif
    return find_ascii_folded(text, needle) || partner(text);
}

}  // namespace

bool find_ascii_folded_or_partner(std::string_view text, std::string_view needle) {
    return find_folded_or(text, needle, [](std::string_view rest) { return has_ascii_case_partner(rest); });
}

bool find_ascii_folded_or_raw_partner(std::string_view bytes, std::string_view needle) {
    return find_folded_or(bytes, needle,
                          [](std::string_view rest) { return may_decode_to_ascii_case_partner(rest); });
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

#ifdef BRACKWEN_BYTE_SEARCH_AVX2
// Where the bytes of `block` are `byte`.
__attribute__((target("avx2"))) inline __m256i bytes_equal(__m256i block, int byte) {
    return _mm256_cmpeq_epi8(block, _mm256_set1_epi8(static_cast<char>(byte)));
}

// Where the bytes of `block` are ASCII digits.
__attribute__((target("avx2"))) inline __m256i digits(__m256i block) {
    const __m256i from_zero = _mm256_sub_epi8(block, _mm256_set1_epi8('0'));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(from_zero, _mm256_set1_epi8(9)), from_zero);
}

// has_ascii_case_partner (and with `gbk` may_decode_to_ascii_case_partner)
// 32 offsets at a time, exactly: true when one of the sequences starts in
// the 32 offsets from `at` on, where `at` is left; else false with `at`
// advanced to the first offset not yet looked at.
// A block of ASCII is passed over with one test, since every sequence
// begins with a byte of 0x80 or more.
__attribute__((target("avx2"))) bool partner_avx2(const unsigned char* bytes, size_t n, size_t& at,
                                                  bool gbk) {
    const auto load = [bytes](size_t offset) __attribute__((target("avx2"))) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + offset));
    };
    // The last of the four bytes loaded is at + 34.
    for (; at + 35 <= n; at += 32) {
        const __m256i b0 = load(at);
        if (_mm256_movemask_epi8(b0) == 0) continue;
        const __m256i b1 = load(at + 1);
        const __m256i b2 = load(at + 2);
        __m256i hit =
            _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(bytes_equal(b0, 0xC4), bytes_equal(b1, 0xB0)),
                                            _mm256_and_si256(bytes_equal(b0, 0xC5), bytes_equal(b1, 0xBF))),
                            _mm256_and_si256(_mm256_and_si256(bytes_equal(b0, 0xE2), bytes_equal(b1, 0x84)),
                                             bytes_equal(b2, 0xAA)));
        if (gbk) {
            const __m256i zero = _mm256_setzero_si256();
            const __m256i four =
                _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi8(zero, b0), digits(b1)),
                                 _mm256_and_si256(_mm256_cmpgt_epi8(zero, b2), digits(load(at + 3))));
            hit = _mm256_or_si256(hit, four);
        }
        if (!_mm256_testz_si256(hit, hit)) return true;
    }
    return false;
}
#endif

// The wide scan for the sequences of partner_avx2 where the processor has
// it: true when it finds one; else `text` keeps the bytes it left.
bool wide_partner_scan(std::string_view& text, bool gbk) {
#ifdef BRACKWEN_BYTE_SEARCH_AVX2
    if (!g_avx2) return false;
    size_t at = 0;
    if (partner_avx2(reinterpret_cast<const unsigned char*>(text.data()), text.size(), at, gbk)) return true;
    text.remove_prefix(at);
#else
    (void)text;
    (void)gbk;
#endif
    return false;
}

}  // namespace

bool has_ascii_case_partner(std::string_view text) {
    if (wide_partner_scan(text, false)) return true;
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

size_t find_ascii_case_partner(std::string_view text, size_t from) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t at = from;
#ifdef BRACKWEN_BYTE_SEARCH_AVX2
    // The wide scan stops at the block that holds one; the loop below finds
    // it there.
    if (g_avx2) partner_avx2(bytes, n, at, false);
#endif
    for (; at < n; ++at)
        if (partner_at(bytes, n, at)) return at;
    return std::string_view::npos;
}

bool may_decode_to_ascii_case_partner(std::string_view bytes_text) {
    if (wide_partner_scan(bytes_text, true)) return true;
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
