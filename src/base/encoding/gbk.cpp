#include "base/encoding/gbk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/encoding/gbk_tables.h"
#include "base/huge_pages.h"
#include "base/encoding/utf8.h"

namespace brackwen::gbk {

namespace {

using gbk_tables::kTwoByte;

inline char* put_code_point(char* p, char32_t cp) {
    if (cp < 0x80) {
        *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *p++ = static_cast<char>(0xC0 | (cp >> 6));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (cp >> 12));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | (cp >> 18));
        *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return p;
}

// The UTF-8 of each two-byte pointer's code point, packed for one four-byte
// store: the bytes in memory order from the lowest byte up, their count in
// the highest byte; 0 when the pointer is unmapped.
static_assert(std::endian::native == std::endian::little, "the packed UTF-8 is stored little-endian");
const std::uint32_t* two_byte_utf8_table() {
    static const std::unique_ptr<std::uint32_t[]> table = [] {
        auto t = std::make_unique<std::uint32_t[]>(gbk_tables::kTwoByteCount);
        for (size_t pointer = 0; pointer < gbk_tables::kTwoByteCount; ++pointer) {
            const char32_t cp = kTwoByte[pointer];
            if (cp == 0) continue;
            char bytes[4] = {};
            const auto length = static_cast<std::uint32_t>(put_code_point(bytes, cp) - bytes);
            std::uint32_t packed = 0;
            for (std::uint32_t k = 0; k < length; ++k)
                packed |= std::uint32_t{static_cast<unsigned char>(bytes[k])} << (8 * k);
            t[pointer] = packed | (length << 24);
        }
        return t;
    }();
    return table.get();
}

// Copies the run of ASCII bytes at `i`, eight at a time, up to `end`.
inline void copy_ascii_run(const unsigned char* s, size_t& i, size_t end, char*& p) {
    while (i + 8 <= end) {
        std::uint64_t word;
        std::memcpy(&word, s + i, 8);
        if (word & 0x8080808080808080ULL) break;
        std::memcpy(p, s + i, 8);
        p += 8;
        i += 8;
    }
}

// Runs the standard's gb18030 decoder over the bytes. On an error it writes
// U+FFFD and goes on (lenient) or stops and returns false (strict). The
// "prepend" steps of the standard become a resume position: the bytes handed
// back are always the ones right after the lead byte, or the last one read.
template <bool kStrict>
bool decode_into(std::string& out, std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    const std::uint32_t* const two_byte_utf8 = two_byte_utf8_table();
    size_t i = 0;
    bool ok = true;
    // Room for the common case up front, so the text is never moved while it
    // grows: ASCII gives one byte and a two-byte character three bytes of
    // UTF-8. Only U+20AC and errors (three bytes from one) can need more.
    const size_t start = out.size();
    out.reserve(start + n + n / 2 + 16);
    advise_huge_pages(out.data() + start, out.capacity() - start);
    // Decoded block by block into a small buffer and appended from there: a
    // byte yields at most three bytes of UTF-8, a sequence that crosses the
    // block's end at most four more. The output is never zero-filled first.
    constexpr size_t kBlock = 16 * 1024;
    char block[3 * kBlock + 8];
    while (i < n && ok) {
        const size_t block_end = n - i > kBlock ? i + kBlock : n;
        char* p = block;
        auto error = [&]() {
            if constexpr (kStrict) {
                ok = false;
            } else {
                std::memcpy(p, utf8::kReplacement.data(), 3);
                p += 3;
            }
        };
        while (i < block_end) {
            copy_ascii_run(s, i, block_end, p);
            if (i >= block_end) break;
            const unsigned b0 = s[i];
            if (b0 < 0x80) {
                *p++ = static_cast<char>(b0);
                ++i;
                continue;
            }
            if (b0 == 0x80) {
                p = put_code_point(p, 0x20AC);
                ++i;
                continue;
            }
            if (b0 == 0xFF) {
                error();
                if (kStrict) break;
                ++i;
                continue;
            }
            if (i + 1 >= n) {  // the input ends after a lead byte
                error();
                i = n;
                break;
            }
            const unsigned b1 = s[i + 1];
            if (b1 >= 0x30 && b1 <= 0x39) {
                if (i + 3 >= n && (i + 2 >= n || (s[i + 2] >= 0x81 && s[i + 2] <= 0xFE))) {
                    error();  // the input ends inside a four-byte sequence
                    i = n;
                    break;
                }
                const unsigned b2 = s[i + 2];
                if (b2 < 0x81 || b2 > 0xFE) {
                    error();
                    if (kStrict) break;
                    i += 1;
                    continue;
                }
                const unsigned b3 = s[i + 3];
                if (b3 < 0x30 || b3 > 0x39) {
                    error();
                    if (kStrict) break;
                    i += 1;
                    continue;
                }
                const std::uint32_t pointer =
                    (b0 - 0x81) * 12600 + (b1 - 0x30) * 1260 + (b2 - 0x81) * 10 + (b3 - 0x30);
                const auto cp = four_byte_code_point(pointer);
                if (!cp) {
                    error();
                    if (kStrict) break;
                } else {
                    p = put_code_point(p, *cp);
                }
                i += 4;
                continue;
            }
            std::uint32_t utf8 = 0;
            if ((b1 >= 0x40 && b1 <= 0x7E) || (b1 >= 0x80 && b1 <= 0xFE)) {
                utf8 = two_byte_utf8[(b0 - 0x81) * 190 + (b1 - (b1 < 0x7F ? 0x40 : 0x41))];
            }
            if (utf8 != 0) {
                std::memcpy(p, &utf8, 4);  // the block has room past its end
                p += utf8 >> 24;
                i += 2;
                continue;
            }
            error();
            if (kStrict) break;
            i += b1 < 0x80 ? 1 : 2;  // an ASCII byte is read again on its own
        }
        out.append(block, static_cast<size_t>(p - block));
    }
    return ok;
}

// Code point (BMP) -> two-byte code, high byte first; 0 when none.
const std::uint16_t* encode_table() {
    static const std::unique_ptr<std::uint16_t[]> table = [] {
        auto t = std::make_unique<std::uint16_t[]>(0x10000);
        auto code_of = [](std::uint32_t pointer) {
            const std::uint32_t lead = pointer / 190 + 0x81;
            const std::uint32_t trail = pointer % 190;
            return static_cast<std::uint16_t>((lead << 8) | (trail + (trail < 0x3F ? 0x40 : 0x41)));
        };
        // The standard's index pointer is the first pointer of a code point.
        for (std::uint32_t pointer = 0; pointer < gbk_tables::kTwoByteCount; ++pointer) {
            const std::uint16_t cp = kTwoByte[pointer];
            if (cp != 0 && t[cp] == 0) t[cp] = code_of(pointer);
        }
        for (size_t i = 0; i < gbk_tables::kEncodeAliasCount; ++i) {
            const auto& alias = gbk_tables::kEncodeAliases[i];
            if (t[alias.code_point] == 0) t[alias.code_point] = code_of(alias.pointer);
        }
        t[0xE5E5] = 0;  // an error by the standard's rule
        return t;
    }();
    return table.get();
}

}  // namespace

std::optional<char32_t> four_byte_code_point(std::uint32_t pointer) {
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return std::nullopt;
    if (pointer == 7457) return 0xE7C7;
    if (pointer >= 189000) return static_cast<char32_t>(0x10000 + pointer - 189000);
    const auto* runs = gbk_tables::kFourByteRuns;
    const auto* end = runs + gbk_tables::kFourByteRunCount;
    const auto* it = std::upper_bound(
        runs, end, pointer, [](std::uint32_t p, const gbk_tables::FourByteRun& r) { return p < r.pointer; });
    if (it == runs) return std::nullopt;
    --it;
    return static_cast<char32_t>(it->code_point + (pointer - it->pointer));
}

bool decode_strict(std::string_view bytes, std::string& out) {
    return decode_into<true>(out, bytes);
}

void append_lossy(std::string& out, std::string_view bytes) {
    decode_into<false>(out, bytes);
}

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    append_lossy(out, bytes);
    return out;
}

std::optional<std::string> encode_code_point(char32_t cp) {
    if (cp < 0x80) return std::string(1, static_cast<char>(cp));
    if (cp == 0x20AC) return std::string("\x80");
    if (cp > 0xFFFF) return std::nullopt;
    const std::uint16_t code = encode_table()[cp];
    if (code == 0) return std::nullopt;
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

bool encode(std::string_view text, std::string& out) {
    const std::uint16_t* table = encode_table();
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    const size_t base = out.size();
    out.resize(base + n);  // never longer than the UTF-8 input
    char* const begin = out.data() + base;
    char* p = begin;
    size_t i = 0;
    bool ok = true;
    while (i < n) {
        copy_ascii_run(s, i, n, p);
        if (i >= n) break;
        if (s[i] < 0x80) {
            *p++ = static_cast<char>(s[i++]);
            continue;
        }
        const auto step = utf8::decode_one(text.substr(i));
        if (!step.valid) {
            ok = false;
            break;
        }
        i += step.length;
        const char32_t cp = step.code_point;
        if (cp == 0x20AC) {
            *p++ = static_cast<char>(0x80);
            continue;
        }
        const std::uint16_t code = cp <= 0xFFFF ? table[cp] : 0;
        if (code == 0) {
            ok = false;
            break;
        }
        *p++ = static_cast<char>(code >> 8);
        *p++ = static_cast<char>(code & 0xFF);
    }
    out.resize(base + static_cast<size_t>(p - begin));
    return ok;
}

}  // namespace brackwen::gbk
