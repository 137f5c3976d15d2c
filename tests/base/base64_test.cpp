#include "base/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace brackwen {
namespace {

// A plain bit-by-bit encoder to hold the table-driven one against.
std::string reference_base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kAlphabet[(acc >> bits) & 63]);
        }
    }
    if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
    while (out.size() % 4 != 0)
        out.push_back('=');
    return out;
}

TEST(Base64, PaddingAndAlphabet) {
    EXPECT_EQ(encode_base64(""), "");
    EXPECT_EQ(encode_base64("a"), "YQ==");
    EXPECT_EQ(encode_base64("ab"), "YWI=");
    EXPECT_EQ(encode_base64("abc"), "YWJj");
    EXPECT_EQ(encode_base64("\xFB\xFF\xBF"), "+/+/");
}

// Every length up to two full groups plus a remainder, over random bytes
// and over the extremes, and lengths that cross the encoder's internal block
// boundary; each encoding must also decode back to its input.
TEST(Base64, MatchesReferenceEncoder) {
    std::mt19937 random(46);
    std::uniform_int_distribution<int> byte(0, 255);
    const auto random_bytes = [&](std::size_t n) {
        std::string bytes(n, '\0');
        for (auto& c : bytes)
            c = static_cast<char>(byte(random));
        return bytes;
    };
    std::vector<std::string> inputs;
    for (std::size_t n = 0; n <= 7; ++n) {
        inputs.push_back(random_bytes(n));
        inputs.push_back(std::string(n, '\0'));
        inputs.push_back(std::string(n, '\xFF'));
    }
    for (std::size_t n : {3071u, 3072u, 3073u, 3074u, 6144u, 10000u, 262144u})
        inputs.push_back(random_bytes(n));
    for (const auto& input : inputs) {
        const std::string encoded = encode_base64(input);
        EXPECT_EQ(encoded, reference_base64(input)) << "length " << input.size();
        auto decoded = decode_base64(encoded);
        ASSERT_TRUE(decoded) << "length " << input.size();
        EXPECT_EQ(*decoded, input) << "length " << input.size();
    }
}

// Appending keeps what the buffer held before.
TEST(Base64, AppendKeepsPrefix) {
    std::string url = "data:image/png;base64,";
    append_base64(url, "abcd");
    EXPECT_EQ(url, "data:image/png;base64,YWJjZA==");
}

}  // namespace
}  // namespace brackwen
