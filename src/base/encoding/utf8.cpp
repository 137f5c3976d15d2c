/*
 * Validates, decodes and encodes UTF-8, and finds characters cut by the edges of a buffer.
 * sequence_length and second_ok hold the rules for the first two bytes; decode_one and
 * find_invalid both rely on them, so they agree on what is invalid and how long the bad part is.
 * append_lossy loops over find_invalid to replace bad parts, while incomplete_suffix_length uses
 * decode_one to tell a cut character from a broken one. No state is kept between calls.
 */
#include "base/encoding/utf8.h"

#include <cstdint>
#include <cstring>

namespace brackwen::utf8 {

namespace {

// Number of bytes a lead byte announces, 0 for a byte that cannot lead.
inline unsigned sequence_length(unsigned char lead) noexcept {
    if (lead < 0x80) return 1;
    // 80..BF are continuation bytes, and C0 and C1 could only begin two-byte forms of values below
    // 0x80.
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF5) return 4;
    return 0;
}

// Allowed range of the byte after the lead (excludes overlongs, surrogates
// and values above U+10FFFF); later continuation bytes are 80..BF.
inline bool second_ok(unsigned char lead, unsigned char b) noexcept {
    switch (lead) {
        case 0xE0:
            // E0 80..9F would spell values below U+0800, which fit in two bytes.
            return b >= 0xA0 && b <= 0xBF;
        case 0xED:
            // ED A0 would begin U+D800, the first surrogate.
            return b >= 0x80 && b <= 0x9F;
        case 0xF0:
            return b >= 0x90 && b <= 0xBF;
        case 0xF4:
            // F4 90 would begin U+110000, just past the last code point.
            return b >= 0x80 && b <= 0x8F;
        default:
            return b >= 0x80 && b <= 0xBF;
    }
}

inline bool is_continuation(unsigned char b) noexcept {
    return (b & 0xC0) == 0x80;
}

}  // namespace

// Takes the payload bits of the lead, then adds six bits per continuation byte. E2 82 AC starts as
// 2, becomes 0x82 and ends as 0x20AC with length 3.
Step decode_one(std::string_view bytes) noexcept {
    Step step;
    if (bytes.empty()) return step;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char lead = p[0];
    const unsigned need = sequence_length(lead);
    if (need == 1) return Step{lead, 1, true, false};
    if (need == 0) return Step{0, 1, false, false};
    char32_t cp = lead & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
    for (unsigned i = 1; i < need; ++i) {
        // The i bytes seen so far were all possible, so more input could still complete the
        // character.
        if (i >= bytes.size()) return Step{0, i, false, true};
        const unsigned char b = p[i];
        const bool ok = i == 1 ? second_ok(lead, b) : is_continuation(b);
        // The offending byte is not counted, because it may begin the next character: E2 28 gives
        // length 1 and leaves the "(" to be read.
        if (!ok) return Step{0, i, false, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return Step{cp, need, true, false};
}

std::optional<Invalid> find_invalid(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        // ASCII runs go eight bytes at a time.
        while (i + 16 <= n) {
            // memcpy reads the words without needing p + i to be aligned. A set high bit in either
            // word means a non-ASCII byte among the 16; the bytes before it are then stepped over
            // singly below.
            uint64_t a, b;
            std::memcpy(&a, p + i, 8);
            std::memcpy(&b, p + i + 8, 8);
            if (((a | b) & 0x8080808080808080ULL) != 0) break;
            i += 16;
        }
        if (i >= n) break;
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const unsigned need = sequence_length(lead);
        if (need == 0) return Invalid{i, 1};
        // The whole character lies in the buffer, so it is checked in place; the lengths returned
        // are those decode_one would give.
        if (i + need <= n) {
            if (!second_ok(lead, p[i + 1])) return Invalid{i, 1};
            if (need >= 3 && !is_continuation(p[i + 2])) return Invalid{i, 2};
            if (need == 4 && !is_continuation(p[i + 3])) return Invalid{i, 3};
            i += need;
            continue;
        }
        // Fewer bytes remain than the lead announces, so this is an error either way. "a" E2 82
        // gives {1, 0}, cut off; "a" E2 28 gives {1, 1}, broken.
        const Step step = decode_one(bytes.substr(i));
        return Invalid{i, step.truncated ? 0 : step.length};
    }
    return std::nullopt;
}

std::string describe(const Invalid& invalid) {
    if (invalid.error_length == 0) {
        return "incomplete utf-8 byte sequence from index " + std::to_string(invalid.valid_up_to);
    }
    return "invalid utf-8 sequence of " + std::to_string(invalid.error_length) + " bytes from index " +
           std::to_string(invalid.valid_up_to);
}

// The value is not checked, so the caller must pass a scalar value; a surrogate would be written
// as three bytes that find_invalid rejects.
void append_code_point(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void append_lossy(std::string& out, std::string_view bytes) {
    out.reserve(out.size() + bytes.size());
    while (!bytes.empty()) {
        const auto bad = find_invalid(bytes);
        if (!bad) {
            out.append(bytes);
            return;
        }
        out.append(bytes.substr(0, bad->valid_up_to));
        out.append(kReplacement);
        // A length of 0 means the input ends inside a character, so everything left becomes one
        // replacement. Otherwise at least one byte is skipped, which guarantees that the loop
        // ends.
        const size_t skip = bad->error_length == 0 ? bytes.size() - bad->valid_up_to : bad->error_length;
        bytes.remove_prefix(bad->valid_up_to + skip);
    }
}

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    append_lossy(out, bytes);
    return out;
}

size_t incomplete_suffix_length(std::string_view bytes) noexcept {
    const size_t n = bytes.size();
    // Three bytes back are enough, since a cut character lacks at least one of its four. For a
    // buffer ending in E2 82, the lead is found at back = 2 and 2 is returned.
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(bytes[n - back]);
        if (is_continuation(b)) continue;
        const unsigned need = sequence_length(b);
        if (need <= back) return 0;  // ASCII, a complete character or a byte that cannot lead
        const Step step = decode_one(bytes.substr(n - back));
        // A broken tail such as E0 80 gives 0: no further byte could complete it, so holding it
        // back would gain nothing.
        return step.truncated ? back : 0;
    }
    return 0;
}

size_t orphan_prefix_length(std::string_view bytes) noexcept {
    size_t i = 0;
    while (i < 3 && i < bytes.size() && is_continuation(static_cast<unsigned char>(bytes[i])))
        ++i;
    return i;
}

}  // namespace brackwen::utf8
