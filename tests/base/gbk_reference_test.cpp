// Checks the GBK codec against the vectors that tools/gbk-reference measured
// in WebKitGTK (tests/base/fixtures/gbk-reference.txt).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/encoding/gbk.h"
#include "base/encoding/utf8.h"

namespace brackwen {
namespace {

// Reads the reference file line by line and lets the first field of each row choose the check: D
// rows decode every trail byte of one lead byte, S rows decode one byte sequence, M rows are only
// stored, and E rows encode one code point. The helpers turn the file's hex notation into bytes or
// UTF-8, and bytes back into hex so that a mismatch prints readably. The round trip over two-byte
// codes runs after the loop, because it needs the codes gathered from the D rows and the complete
// map built from the M rows.
std::string bytes_of(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// "4E2D+6587" as UTF-8; "-" is the empty text.
std::string text_of(const std::string& code_points) {
    std::string out;
    if (code_points == "-") return out;
    std::istringstream in(code_points);
    for (std::string cp; std::getline(in, cp, '+');) {
        utf8::append_code_point(out, static_cast<char32_t>(std::stoul(cp, nullptr, 16)));
    }
    return out;
}

std::string hex_of(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned char because a byte of 0x80 or more in a signed char would be
    // negative, and b >> 4 would then index before the start of digits.
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

TEST(GbkReference, CodecAgreesWithWebKitGtk) {
    std::ifstream in(std::filesystem::path(BRACKWEN_SOURCE_DIR) / "tests/base/fixtures/gbk-reference.txt");
    ASSERT_TRUE(in) << "missing reference file";
    std::map<std::string, std::string> merged;  // two-byte code -> bytes it saves as
    std::vector<std::string> two_byte_codes;
    int decoded_rows = 0, sequences = 0, encodings = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "D") {
            std::string lead;
            fields >> lead;
            int trail = 0x40;
            for (std::string cps; fields >> cps; ++trail) {
                // A row has no column for 0x7F, so the count steps over it. That leaves 0x40 to
                // 0x7E (63 codes) and 0x80 to 0xFE (127 codes): 190 a row, with trail at 0xFF
                // after the last, and 126 rows of 190 make the 23940 codes expected below.
                if (trail == 0x7F) ++trail;
                const std::string code = bytes_of(lead) + static_cast<char>(trail);
                EXPECT_EQ(gbk::decode_lossy(code), text_of(cps)) << lead << std::hex << trail;
                two_byte_codes.push_back(code);
            }
            EXPECT_EQ(trail, 0xFF) << lead;
            ++decoded_rows;
        } else if (kind == "S") {
            std::string seq, cps;
            fields >> seq >> cps;
            EXPECT_EQ(hex_of(gbk::decode_lossy(bytes_of(seq))), hex_of(text_of(cps))) << seq;
            ++sequences;
        } else if (kind == "M") {
            std::string code, cp, saved;
            fields >> code >> cp >> saved;
            merged[bytes_of(code)] = bytes_of(saved);
        } else if (kind == "E") {
            std::string cp, saved;
            fields >> cp >> saved;
            const auto bytes = gbk::encode_code_point(static_cast<char32_t>(std::stoul(cp, nullptr, 16)));
            // A code point that the encoder refuses comes back empty and is compared as "-", the
            // file's mark for no bytes.
            EXPECT_EQ(bytes ? hex_of(*bytes) : "-", saved) << "U+" << cp;
            ++encodings;
        }
    }
    EXPECT_EQ(decoded_rows, 126);
    EXPECT_EQ(two_byte_codes.size(), 23940u);
    EXPECT_GT(sequences, 20);
    EXPECT_GT(encodings, 40);
    // Every two-byte code saves as itself, except where the reference says
    // the standard gives its character another code.
    for (const auto& code : two_byte_codes) {
        std::string text, saved;
        ASSERT_TRUE(gbk::decode_strict(code, text)) << hex_of(code);
        ASSERT_TRUE(gbk::encode(text, saved)) << hex_of(code);
        const auto it = merged.find(code);
        EXPECT_EQ(hex_of(saved), hex_of(it == merged.end() ? code : it->second)) << hex_of(code);
    }
}

}  // namespace
}  // namespace brackwen
