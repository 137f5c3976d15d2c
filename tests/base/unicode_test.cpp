/*
 * Checks the white-space predicate by counting over the whole code space, then checks trimming,
 * splitting and ASCII case folding on UTF-8 byte strings, including invalid bytes that have to
 * come through unchanged.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

#include "base/encoding/utf8.h"

namespace brackwen {
namespace {

std::string utf8_of(char32_t c) {
    std::string s;
    utf8::append_code_point(s, c);
    return s;
}

TEST(Unicode, WhiteSpaceIsExactlyThe25CodePoints) {
    int count = 0;
    // The full walk means one extra member anywhere would raise the count. The list below then
    // names 16 of the 25; the nine it leaves out are U+2001 to U+2009.
    for (char32_t c = 0; c <= 0x10FFFF; ++c)
        count += is_white_space(c) ? 1 : 0;
    EXPECT_EQ(count, 25);
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029,
                       0x202F, 0x205F, 0x3000}) {
        EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
    // Look-alikes that are not White_Space.
    for (char32_t c : {0x1C, 0x180E, 0x200B, 0x2060, 0xFEFF}) {
        EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(Unicode, TrimsEveryWhiteSpaceCharacterAtBothEnds) {
    std::string all;
    // U+3000 is the highest White_Space character, so this shorter walk still collects the whole
    // set.
    for (char32_t c = 0; c <= 0x3000; ++c) {
        if (is_white_space(c)) all += utf8_of(c);
    }
    EXPECT_EQ(trim_white_space(all + "a b" + all), "a b");
    EXPECT_EQ(trim_white_space(all), "");
    EXPECT_EQ(trim_white_space(""), "");
    EXPECT_EQ(trim_white_space(utf8_of(0xFEFF) + "x" + utf8_of(0x200B)),
              utf8_of(0xFEFF) + "x" + utf8_of(0x200B));
    // Invalid bytes are kept as they are.
    EXPECT_EQ(trim_white_space(" \xFF x\x80 "), "\xFF x\x80");
    EXPECT_EQ(trim_white_space("\xE3\x80"), "\xE3\x80");  // a cut U+3000 is not a blank
}

TEST(Unicode, SplitsAtWhiteSpaceRuns) {
    // U+3000 and U+0085 stand side by side and form one run, so no empty piece appears between "b"
    // and "c\xFF".
    const std::string text = "  a\tb" + utf8_of(0x3000) + utf8_of(0x85) + "c\xFF  ";
    const auto pieces = split_white_space(text);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], "a");
    EXPECT_EQ(pieces[1], "b");
    EXPECT_EQ(pieces[2], "c\xFF");
    EXPECT_TRUE(split_white_space(" \n ").empty());
}

TEST(Unicode, AsciiCaseHelpers) {
    EXPECT_EQ(ascii_lower("Global_RULES.MD \xC3\x84"), "global_rules.md \xC3\x84");
    EXPECT_TRUE(ascii_iequals("README.Md", "readme.mD"));
    // These are Ä and ä in UTF-8. Their last bytes, 0x84 and 0xA4, differ by 0x20 just as ASCII
    // letter cases do, yet they must not fold.
    EXPECT_FALSE(ascii_iequals("\xC3\x84", "\xC3\xA4"));
}

}  // namespace
}  // namespace brackwen
