/*
 * Checks the version parser and the comparison built on it. Text goes through parse_semver, which
 * yields either the separate parts or a message naming the exact problem, and compare_semver then
 * ranks two parsed values. The cases cover the full unsigned 64-bit range of the three main
 * numbers, pre-release identifiers too long for that range, and build metadata, which has no
 * influence on the ranking.
 */
#include "base/semver.h"

#include <gtest/gtest.h>

#include <vector>

namespace brackwen {
namespace {

TEST(SemVer, ParsesEveryPart) {
    // A hyphen inside an identifier does not split it, so "x-y" stays whole. Leading zeros are
    // allowed in build metadata, hence "007", but not in a numeric pre-release identifier.
    auto v = parse_semver("1.20.300-alpha.7.x-y+build.007");
    ASSERT_TRUE(v.ok()) << v.message();
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 20u);
    EXPECT_EQ(v->patch, 300u);
    EXPECT_EQ(v->pre_release, (std::vector<std::string>{"alpha", "7", "x-y"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007"}));
    EXPECT_EQ(v->to_string(), "1.20.300-alpha.7.x-y+build.007");
    // The largest value of an unsigned 64-bit integer, 2^64 - 1; one more is refused in the table
    // below.
    auto max = parse_semver("18446744073709551615.0.0");
    ASSERT_TRUE(max.ok());
    EXPECT_EQ(max->major, 18446744073709551615u);
}

TEST(SemVer, RefusesMalformedTextWithAReason) {
    // Each row breaks one rule, and the message must name both the problem and the part of the
    // version where parsing stopped. In the last row the two-byte character is reported whole, not
    // as a single byte.
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "empty string, expected a semver version"},
        {"x.y", "unexpected character 'x' while parsing major version number"},
        {"1", "unexpected end of input while parsing major version number"},
        {"1.2", "unexpected end of input while parsing minor version number"},
        {"1.2.", "unexpected end of input while parsing patch version number"},
        {"01.2.3", "invalid leading zero in major version number"},
        {"1.02.3", "invalid leading zero in minor version number"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
        {"1.2.3+", "empty identifier segment in build metadata"},
        {"1.2.3-a!", "unexpected character '!' after pre-release identifier"},
        {"1.2.3+b+c", "unexpected character '+' after build metadata"},
        {" 1.2.3", "unexpected character ' ' while parsing major version number"},
        {"1.2.3 ", "unexpected character ' ' after patch version number"},
        {"1.2.3.4", "unexpected character '.' after patch version number"},
        {"1,2.3", "unexpected character ',' after major version number"},
        {"18446744073709551616.0.0", "value of major version number exceeds 18446744073709551615"},
        {"1.2.3-\xc3\xa9", "unexpected character '\xc3\xa9' while parsing pre-release identifier"},
    };
    for (const auto& c : cases) {
        auto v = parse_semver(c.text);
        ASSERT_FALSE(v.ok()) << c.text;
        // The wording is compared exactly because it travels further: the version_x_y row of the
        // state table expects the same text in a log line.
        EXPECT_EQ(v.message(), c.message) << c.text;
    }
}

TEST(SemVer, OrdersByPrecedence) {
    // Each entry ranks strictly below the next.
    const char* ordered[] = {"0.0.0-0",
                             "0.0.0",
                             "0.6.1",
                             "0.6.2-0",
                             "0.6.2-alpha",
                             "0.6.2-alpha.1",
                             "0.6.2-alpha.beta",
                             "0.6.2-beta",
                             "0.6.2-beta.2",
                             "0.6.2-beta.11",
                             "0.6.2-rc.1",
                             "0.6.2",
                             "0.6.10",
                             "0.7.0",
                             "1.0.0",
                             "10.0.0",
                             "18446744073709551615.0.0"};
    const std::size_t n = std::size(ordered);
    for (std::size_t i = 0; i < n; ++i) {
        auto a = parse_semver(ordered[i]);
        ASSERT_TRUE(a.ok()) << ordered[i];
        for (std::size_t j = 0; j < n; ++j) {
            auto b = parse_semver(ordered[j]);
            ASSERT_TRUE(b.ok());
            // Every pair is compared in both directions, and each entry with itself, so the
            // ranking must agree with the index. For i = 8 and j = 9, "beta.2" against "beta.11",
            // 8 <=> 9 is less; comparing the digits as text would give the opposite.
            EXPECT_EQ(compare_semver(*a, *b), i <=> j) << ordered[i] << " vs " << ordered[j];
        }
    }
}

TEST(SemVer, IgnoresBuildMetadataAndComparesLongNumbersNumerically) {
    EXPECT_TRUE(*parse_semver("0.6.2+a") == *parse_semver("0.6.2+b"));
    // Both identifiers exceed 64 bits, so they cannot be converted to integers first. The one with
    // 20 digits is smaller than the one with 21, although '9' sorts after '1' as text.
    EXPECT_TRUE(*parse_semver("1.0.0-99999999999999999999") < *parse_semver("1.0.0-100000000000000000000"));
    // A numeric identifier ranks below one with letters, whatever its value.
    EXPECT_TRUE(*parse_semver("1.0.0-999") < *parse_semver("1.0.0-a"));
}

}  // namespace
}  // namespace brackwen
