/*
 * Pins the glob compiler from two sides: the exact regular expression text a pattern becomes, and
 * the verdict a compiled list gives on a path. The first test fails on a changed translation even
 * when matching stays the same. The second goes through compile_glob_list and glob_list_matches,
 * where the path's last segment can match too.
 */
#include "workspace/glob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brackwen::workspace {
namespace {

TEST(Globs, TranslationsAreExactExpressions) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"src/**/*.rs", R"(^src/(?:.*/)?[^/]*\.rs$)"},
        {"**/*", R"(^(?:.*/)?[^/]*$)"},
        {R"(a\b?.txt)", R"(^a/b[^/]\.txt$)"},
        {"dist/**", R"(^dist/.*$)"},
        {"***", R"(^.*[^/]*$)"},
        {"  x  ", R"(^x$)"},
    };
    for (const auto& [glob, expression] : cases) {
        auto compiled = compile_glob_pattern(glob);
        ASSERT_TRUE(compiled) << glob;
        EXPECT_EQ(compiled->expression, expression) << glob;
    }
}

TEST(Globs, MatchingAndFailures) {
    struct Case {
        std::string glob;
        std::string path;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"*.rs", "src/main.rs", true},      // final segment
        {"src/*.rs", "src/main.rs", true},  // whole path
        {"src/*.rs", "src/a/b.rs", false},
        {"*.RS", "main.rs", false},    // case-sensitive
        {"[ab].txt", "a.txt", false},  // brackets are literal
        {"[ab].txt", "[ab].txt", true},
        {"*.{js,ts}", "x.js", false},  // braces are literal
        {"*.{js,ts}", "x.{js,ts}", true},
        {"!x", "!x", true},
        {"**/test/**", "a/test/b.rs", true},
        {"**/test/**", "test/b.rs", true},
        {"*", "dir/", true},  // the empty final segment
        {"?", "d/", false},
        {"é?.txt", "éa.txt", true},
    };
    for (const auto& c : cases) {
        auto list = compile_glob_list({c.glob}, "label");
        ASSERT_TRUE(list) << c.glob;
        EXPECT_EQ(glob_list_matches(c.path, *list), c.matches) << c.glob << " vs " << c.path;
    }
    EXPECT_TRUE(glob_list_matches("anything", GlobList{}));
    // One blank pattern fails the whole list, and U+3000 counts as blank.
    auto blank = compile_glob_list({"*.rs", " \u3000"}, "find_files exclude");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.message(), "find_files exclude: glob pattern cannot be empty");
}

}  // namespace
}  // namespace brackwen::workspace
