// Versions, requirements and the engines check of plugins.

#include "base/semver.h"

#include <gtest/gtest.h>

#include <vector>

namespace brackwen {
namespace {

// Folds both outcomes of a parse into one string, so that a table row can hold either: an accepted
// version is printed back through to_string(), a refused one becomes "error: " plus its message.
// The printed form also shows what the parser kept, such as the zeros in the build metadata of
// "1.0.0-rc.1+build.007".
std::string parse_outcome(std::string_view text) {
    auto v = parse_semver(text);
    return v ? v->to_string() : "error: " + v.message();
}

// The messages tell input that breaks inside a part ("while parsing") from input where a finished
// part is followed by something that cannot come there ("after"). Input that stops too early is
// blamed on the last part begun: "1.0" has no dot after its 0, so the minor number is named,
// whereas "1.0." has moved on to the patch number.
TEST(PluginVersions, OneCasePerMessage) {
    struct Row {
        // A std::string instead of a character pointer, because one row has a zero byte as its
        // sixth character. That row passes the length 6 explicitly, as the text would otherwise
        // end before the zero.
        std::string text;
        std::string expected;
    };
    // Numbers go up to 18446744073709551615, the largest unsigned 64-bit value, and the row one
    // above it must fail instead of wrapping to 0. A leading zero is refused in the three numbers
    // and in a numeric pre-release segment ("beta.01"), but build metadata keeps it ("build.007").
    // Control bytes and the lone byte 0xff are escaped in the messages, while the two bytes of a
    // valid UTF-8 character are quoted whole.
    const std::vector<Row> rows = {
        {"", "error: empty string, expected a semver version"},
        {"1.0", "error: unexpected end of input while parsing minor version number"},
        {"1", "error: unexpected end of input while parsing major version number"},
        {"1.0.", "error: unexpected end of input while parsing patch version number"},
        {"v1.0.0", "error: unexpected character 'v' while parsing major version number"},
        {"1.0.0 ", "error: unexpected character ' ' after patch version number"},
        {"1.0.0.0", "error: unexpected character '.' after patch version number"},
        {"1x.2.3", "error: unexpected character 'x' after major version number"},
        {"1.2x.3", "error: unexpected character 'x' after minor version number"},
        {"1.2.3x", "error: unexpected character 'x' after patch version number"},
        {"1.2.3\t", "error: unexpected character '\\t' after patch version number"},
        {"1.2.3\n", "error: unexpected character '\\n' after patch version number"},
        {"1.2.3\r", "error: unexpected character '\\r' after patch version number"},
        {std::string("1.2.3\0", 6), "error: unexpected character '\\0' after patch version number"},
        {"1.2.3'", "error: unexpected character '\\'' after patch version number"},
        {"1.2.3\\", "error: unexpected character '\\\\' after patch version number"},
        {"1.2.3\x1b", "error: unexpected character '\\x1b' after patch version number"},
        {"1.2.3\x7f", "error: unexpected character '\\x7f' after patch version number"},
        {"1.2.3\xff", "error: unexpected character '\\xff' after patch version number"},
        {"1.2.3-a_b", "error: unexpected character '_' after pre-release identifier"},
        {"1.2.3+b_c", "error: unexpected character '_' after build metadata"},
        {"1.2.3-\xC3\xA9", "error: unexpected character '\xC3\xA9' while parsing pre-release identifier"},
        {"01.0.0", "error: invalid leading zero in major version number"},
        {"1.00.0", "error: invalid leading zero in minor version number"},
        {"1.0.00", "error: invalid leading zero in patch version number"},
        {"1.0.0-beta.01", "error: invalid leading zero in pre-release identifier"},
        {"18446744073709551616.0.0", "error: value of major version number exceeds 18446744073709551615"},
        {"1.0.0-", "error: empty identifier segment in pre-release identifier"},
        {"1.0.0-a..b", "error: empty identifier segment in pre-release identifier"},
        {"1.0.0+", "error: empty identifier segment in build metadata"},
        {"1.0.0-rc.1+build.007", "1.0.0-rc.1+build.007"},
        {"0.0.0", "0.0.0"},
        {"18446744073709551615.0.0-0", "18446744073709551615.0.0-0"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parse_outcome(row.text), row.expected) << row.text;
    }
}

// The list below spells out the tie-break. No metadata ranks lowest, then come digit segments by
// value, so 2 precedes 10 although text order would put "10" first; 1 and 01 have the same value
// and the shorter goes first. Digits rank below letters, and a list of segments ranks below a
// longer one that begins with it, as a before a.0.
TEST(PluginVersions, BuildMetadataBreaksTies) {
    // Each ranks strictly below the next with the tie-break; plain precedence
    // keeps every one of them equal.
    const std::vector<std::string> ordered = {"1.0.0",    "1.0.0+0", "1.0.0+1",   "1.0.0+01",  "1.0.0+2",
                                              "1.0.0+10", "1.0.0+a", "1.0.0+a.0", "1.0.0+a.b", "1.0.0+b"};
    // Runs through all 100 ordered pairs, each version against itself included, so both directions
    // and equality are covered. As the list is sorted, comparing the indexes gives the expected
    // result: i = 1 and j = 4 mean that "1.0.0+0" must be less than "1.0.0+2".
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        for (std::size_t j = 0; j < ordered.size(); ++j) {
            const auto a = *parse_semver(ordered[i]);
            const auto b = *parse_semver(ordered[j]);
            EXPECT_EQ(compare_semver_with_build(a, b), i <=> j) << ordered[i] << " vs " << ordered[j];
            EXPECT_EQ(compare_semver(a, b), std::strong_ordering::equal);
        }
    }
    // Metadata only decides between versions that are otherwise equal: 1.0.0-rc ranks below 1.0.0
    // even though z would come after a.
    EXPECT_EQ(compare_semver_with_build(*parse_semver("1.0.0-rc+z"), *parse_semver("1.0.0+a")),
              std::strong_ordering::less);
}

// Success yields the requirement as written back from its parsed form, so a row checks the normal
// form and not merely that the text was accepted.
std::string req_outcome(std::string_view text) {
    auto req = parse_version_req(text);
    return req ? version_req_to_string(*req) : "error: " + req.message();
}

// A bare version becomes a caret requirement, and x, X and * all turn into *. A wildcard without
// an operator stays visible ("1.x" becomes "1.*"), while after an operator it is treated as a
// left-out number (">=1.x" becomes ">=1"). Build metadata disappears: "=1.2.3-rc.1+b" comes back
// as "=1.2.3-rc.1".
TEST(PluginVersions, RequirementSyntaxAndNormalForm) {
    struct Row {
        std::string text;
        std::string expected;
    };
    // Some messages differ from those for plain versions because a comma may follow a comparator:
    // "1.2.3-a_b" is told that a comma was expected. A pre-release needs all three numbers before
    // it, so "1.2-rc" fails at the dash. A comma must be followed by a new comparator, hence the
    // second comma of ">=0.5.0,,<0.7.0" is reported while parsing a major number.
    const std::vector<Row> rows = {
        {"1.0", "^1.0"},
        {"0.6", "^0.6"},
        {">=1.0.0, <2.0.0", ">=1.0.0, <2.0.0"},
        {">=1.0.0,<2.0.0", ">=1.0.0, <2.0.0"},
        {">= 1.0.0", ">=1.0.0"},
        {"  =1.2.3-rc.1+b  ", "=1.2.3-rc.1"},
        {"*", "*"},
        {"x", "*"},
        {" X ", "*"},
        {"1.x", "1.*"},
        {"1.*.*", "1.*"},
        {"1.2.X", "1.2.*"},
        {">=1.x", ">=1"},
        {"~1.2.*", "~1.2"},
        {"~0.6.1", "~0.6.1"},
        {"", "error: unexpected end of input while parsing major version number"},
        {">=0.5.0,,<0.7.0", "error: unexpected character ',' while parsing major version number"},
        {">=, 0.6.0", "error: unexpected character ',' while parsing major version number"},
        {"*, >=0.1.0", "error: wildcard req (*) must be the only comparator in the version req"},
        {">=0.1.0, x", "error: wildcard req (x) must be the only comparator in the version req"},
        {"* 1", "error: unexpected character after wildcard in version req"},
        {"1.*.3", "error: unexpected character after wildcard in version req"},
        {"1.*-beta", "error: unexpected character after wildcard in version req"},
        {"1.2.3 4", "error: expected comma after patch version number, found '4'"},
        {"1.2.3-rc 4", "error: expected comma after pre-release identifier, found '4'"},
        {"1 a", "error: expected comma after major version number, found 'a'"},
        {"1.2-rc", "error: unexpected character '-' after minor version number"},
        {"01.2", "error: invalid leading zero in major version number"},
        {"1.2.3-", "error: empty identifier segment in pre-release identifier"},
        {"1.2.3-a_b", "error: expected comma after pre-release identifier, found '_'"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(req_outcome(row.text), row.expected) << row.text;
    }
    std::string many;
    // Joins 32 comparators, >=0.0.0 to >=0.0.31, with commas only between them. That is the most a
    // requirement may hold, so the same text with one more must fail.
    for (int i = 0; i < 32; ++i)
        many += (i ? "," : "") + std::string(">=0.0.") + std::to_string(i);
    EXPECT_TRUE(parse_version_req(many));
    EXPECT_EQ(req_outcome(many + ",>=1.0.0"), "error: excessive number of version comparators");
}

// Left-out numbers widen a comparator to the whole range they leave open: "=1.2" admits 1.2.99,
// and ">1.2" starts at 1.3.0. A caret holds the leftmost non-zero number fixed, so "^1.2.3"
// reaches up to but not including 2.0.0, "^0.2.3" stops before 0.3.0, and "^0.0.3" refuses 0.0.4.
TEST(PluginVersions, ComparatorTable) {
    struct Row {
        std::string req;
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    // A pre-release version must do more than lie in the range: a comparator with the same three
    // numbers has to carry a pre-release too. So ">=1.0.0-rc.1" admits 1.0.0-rc.2 but refuses
    // 1.0.1-rc.1, and "*" refuses 1.0.0-rc.1. In the last row the numbers do match, and 2.0.0-rc.1
    // is refused because rc.1 ranks above the pre-release 0.
    const std::vector<Row> rows = {
        {"=1.2.3", {"1.2.3"}, {"1.2.4", "1.2.3-rc.1", "1.2.2"}},
        {"=1.2.3-rc.1", {"1.2.3-rc.1"}, {"1.2.3", "1.2.3-rc.2"}},
        {"=1.2", {"1.2.0", "1.2.99"}, {"1.3.0", "1.1.9"}},
        {"1.2.*", {"1.2.0", "1.2.99"}, {"1.3.0", "1.1.9"}},
        {"=1", {"1.0.0", "1.99.99"}, {"2.0.0", "0.9.9"}},
        {"1.*", {"1.0.0", "1.99.99"}, {"2.0.0", "0.9.9"}},
        {"1.x", {"1.0.0"}, {"2.0.0"}},
        {">1.2.3", {"1.2.4", "2.0.0"}, {"1.2.3", "1.2.2"}},
        {">=1.2.3", {"1.2.3", "1.2.4"}, {"1.2.2", "1.2.3-rc.1"}},
        {"<1.2.3", {"1.2.2", "0.0.0"}, {"1.2.3", "1.2.4"}},
        {"<=1.2.3", {"1.2.3", "1.2.2"}, {"1.2.4"}},
        {">1.2", {"1.3.0", "2.0.0"}, {"1.2.99", "1.2.0"}},
        {">1", {"2.0.0"}, {"1.99.99"}},
        {">=1.2", {"1.2.0", "1.3.0"}, {"1.1.99"}},
        {">=1", {"1.0.0"}, {"0.99.99"}},
        {"<1.2", {"1.1.99"}, {"1.2.0"}},
        {"<1", {"0.99.99"}, {"1.0.0"}},
        {"<=1.2", {"1.2.99"}, {"1.3.0"}},
        {"<=1", {"1.99.99"}, {"2.0.0"}},
        {"~1.2.3", {"1.2.3", "1.2.99"}, {"1.3.0", "1.2.2"}},
        {"~1.2", {"1.2.0", "1.2.99"}, {"1.3.0", "1.1.0"}},
        {"~1", {"1.0.0", "1.99.0"}, {"2.0.0", "0.9.0"}},
        {"^1.2.3", {"1.2.3", "1.99.0"}, {"2.0.0", "1.2.2"}},
        {"1.2.3", {"1.2.3", "1.99.0"}, {"2.0.0", "1.2.2"}},
        {"^0.2.3", {"0.2.3", "0.2.99"}, {"0.3.0", "0.2.2"}},
        {"^0.0.3", {"0.0.3"}, {"0.0.4", "0.0.2"}},
        {"^1.2", {"1.2.0", "1.99.0"}, {"2.0.0", "1.1.0"}},
        {"^1", {"1.0.0", "1.99.0"}, {"2.0.0", "0.9.0"}},
        {"^0.2", {"0.2.0", "0.2.9"}, {"0.3.0", "0.1.0"}},
        {"^0.0", {"0.0.0", "0.0.9"}, {"0.1.0"}},
        {"^0", {"0.0.0", "0.99.0"}, {"1.0.0"}},
        {"*", {"0.0.0", "99.0.0"}, {"1.0.0-rc.1"}},
        {">=1.0.0-rc.1", {"1.0.0-rc.1", "1.0.0-rc.2", "1.0.0", "1.0.1"}, {"1.0.0-beta", "1.0.1-rc.1"}},
        {">=1.0.0, <2.0.0", {"1.0.0", "1.5.0"}, {"2.0.0", "0.9.0", "1.5.0-rc.1"}},
        {"<2.0.0-0", {"1.9.9"}, {"2.0.0-rc.1"}},
    };
    for (const auto& row : rows) {
        auto req = parse_version_req(row.req);
        // An ASSERT, as the loops below dereference req and need it to hold a value.
        ASSERT_TRUE(req) << row.req << ": " << req.message();
        for (const auto& v : row.in)
            EXPECT_TRUE(version_matches(*req, *parse_semver(v))) << row.req << " should admit " << v;
        for (const auto& v : row.out)
            EXPECT_FALSE(version_matches(*req, *parse_semver(v))) << row.req << " should refuse " << v;
    }
}

TEST(PluginVersions, EnginesCheck) {
    // Comes first because the rows below spell out 0.6.2 in their messages and pick their bounds
    // around it. A new version number means going through the whole table again.
    EXPECT_EQ(brackwen_version(), "0.6.2");
    struct Row {
        std::string requirement;
        std::string expected;  // empty when the check passes
    };
    // Unlike in parse_version_req, white space separates comparators here and acts as a comma
    // would: ">=1.0.0 <2.0.0" is reported as ">=1.0.0, <2.0.0". So ">= 0.6.0" fails with its
    // operator cut off from its number, and a comma followed by a space counts as two commas.
    // White space at either end is dropped, and the no-break space (C2 A0) and the ideographic
    // space (E3 80 80) count as white space too.
    const std::vector<Row> rows = {
        {"^0.6", ""},
        {"0.6", ""},
        {"~0.6.0", ""},
        {"~0.6.1", ""},
        {">=0.6.0,<0.7.0", ""},
        {">=0.5.0 <1.0.0", ""},
        {">=0.6.0 <1.0.0", ""},
        {"  >=0.6.0  ", ""},
        {"*", ""},
        {">=0.5.0", ""},
        {"0.6.*", ""},
        {"0.*", ""},
        {">=0.6.2-beta", ""},
        {">=0.6.2-rc.1", ""},
        {"\xC2\xA0>=0.6.0\xE3\x80\x80<0.7.0\t", ""},
        {"^0.7", "Plugin requires Brackwen `^0.7`, current version is 0.6.2"},
        {"0.7", "Plugin requires Brackwen `^0.7`, current version is 0.6.2"},
        {"0.5", "Plugin requires Brackwen `^0.5`, current version is 0.6.2"},
        {">0.6", "Plugin requires Brackwen `>0.6`, current version is 0.6.2"},
        {"0.6.3", "Plugin requires Brackwen `^0.6.3`, current version is 0.6.2"},
        {"^1.0", "Plugin requires Brackwen `^1.0`, current version is 0.6.2"},
        {">=0.7.0", "Plugin requires Brackwen `>=0.7.0`, current version is 0.6.2"},
        {"=0.6.1", "Plugin requires Brackwen `=0.6.1`, current version is 0.6.2"},
        {"1.*", "Plugin requires Brackwen `1.*`, current version is 0.6.2"},
        {"=0.6.2-beta", "Plugin requires Brackwen `=0.6.2-beta`, current version is 0.6.2"},
        {"<0.6.2-rc.1", "Plugin requires Brackwen `<0.6.2-rc.1`, current version is 0.6.2"},
        {">=1.0.0 <2.0.0", "Plugin requires Brackwen `>=1.0.0, <2.0.0`, current version is 0.6.2"},
        {">= 0.6.0",
         "engines.brackwen is invalid: unexpected character ',' while parsing major version number"},
        {">=0.5.0, <0.7.0",
         "engines.brackwen is invalid: unexpected character ',' while parsing major version number"},
        {">=0.6.0, <1.0.0",
         "engines.brackwen is invalid: unexpected character ',' while parsing major version number"},
        {"*, >=0.1.0",
         "engines.brackwen is invalid: wildcard req (*) must be the only comparator in the version req"},
        {"*,>=0.1.0",
         "engines.brackwen is invalid: wildcard req (*) must be the only comparator in the version req"},
        {"", "engines.brackwen is invalid: unexpected end of input while parsing major version number"},
        {" \t ", "engines.brackwen is invalid: unexpected end of input while parsing major version number"},
    };
    for (const auto& row : rows) {
        const auto status = check_plugin_engine_compatibility(row.requirement);
        // A passing check is turned into the empty string, which is what the rows that should pass
        // expect.
        EXPECT_EQ(status ? std::string() : status.message(), row.expected) << row.requirement;
    }
    std::string many;
    // Builds 33 comparators separated by spaces, one above the limit, to show that the limit also
    // holds for the space-separated form.
    for (int i = 0; i < 33; ++i)
        many += (i ? " " : "") + std::string(">=0.0.") + std::to_string(i);
    EXPECT_EQ(check_plugin_engine_compatibility(many).message(),
              "engines.brackwen is invalid: excessive number of version comparators");
    // The second argument takes the place of the running version. It must be a full version, so
    // "0.6", which is fine as a requirement, is refused here, and the message blames the Brackwen
    // version instead of the engines field.
    EXPECT_EQ(check_plugin_engine_compatibility("^0.6", "0.6").message(),
              "Brackwen version is invalid: unexpected end of input while parsing minor version number");
}

}  // namespace
}  // namespace brackwen
