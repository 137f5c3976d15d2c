#include "base/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace brackwen {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two symbols of every 12-bit value side by side, so three input bytes
// become four symbols through two lookups.
constexpr std::array<char, 8192> kPairs = [] {
    std::array<char, 8192> pairs{};
    for (std::size_t v = 0; v < 4096; ++v) {
        pairs[2 * v] = kAlphabet[v >> 6];
        pairs[2 * v + 1] = kAlphabet[v & 63];
    }
    return pairs;
}();

}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() / 3 * 3;
    // Symbols go through a small stack block and are appended from there, so
    // the large output is written once (a resize would zero it first).
    constexpr std::size_t kBlockInput = 3 * 1024;
    char block[kBlockInput / 3 * 4];
    for (std::size_t start = 0; start < whole;) {
        const std::size_t stop = std::min(whole, start + kBlockInput);
        char* o = block;
        for (std::size_t i = start; i < stop; i += 3, o += 4) {
            const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
            std::memcpy(o, &kPairs[2 * (v >> 12)], 2);
            std::memcpy(o + 2, &kPairs[2 * (v & 0xFFF)], 2);
        }
        out.append(block, static_cast<std::size_t>(o - block));
        start = stop;
    }
    const std::size_t rest = bytes.size() - whole;
    if (rest > 0) {
        const std::uint32_t v = (std::uint32_t{in[whole]} << 16) | (rest == 2 ? std::uint32_t{in[whole + 1]} << 8 : 0);
        const char tail[4] = {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63],
                              rest == 2 ? kAlphabet[(v >> 6) & 63] : '=', '='};
        out.append(tail, 4);
    }
}

std::string encode_base64(std::string_view bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

}  // namespace brackwen

namespace brackwen {

namespace {

// The value of a symbol of the standard alphabet, or -1.
int symbol_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return make_error("Invalid base64 length " + std::to_string(text.size()) + " (not a multiple of 4)");
    }
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const size_t symbols = text.size() - padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < symbols; ++i) {
        const int v = symbol_value(static_cast<unsigned char>(text[i]));
        if (v < 0) return make_error("Invalid base64 symbol at offset " + std::to_string(i));
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // What is left over must be the unused low bits of the last symbol, all zero.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        return make_error("Invalid base64 last symbol at offset " + std::to_string(symbols - 1) +
                          " (unused bits are not zero)");
    }
    return out;
}

}  // namespace brackwen
