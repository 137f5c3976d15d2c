// Line splitting: the one splitter without line ends (search, symbols,
// navigation, key files) and the one with them (the turn's diff).
#include "base/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brackwen {
namespace {

using Lines = std::vector<std::string_view>;

TEST(TextLines, WithoutEnds) {
    struct Case {
        std::string text;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"\n", {""}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"\r\n", {""}},
        // Only the carriage return just before a line feed goes.
        {"a\r\r\nb", {"a\r", "b"}},
        {"a\rb\n", {"a\rb"}},
        // A last line without a line feed is kept as it is.
        {"a\nb\r", {"a", "b\r"}},
        {std::string("a\0b\nc", 5), {std::string_view("a\0b", 3), "c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split_lines(c.text), c.lines) << ::testing::PrintToString(c.text);
}

TEST(TextLines, KeepingEnds) {
    struct Case {
        std::string text;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"\n", {"\n"}},
        {"a", {"a"}},
        {"a\n", {"a\n"}},
        {"a\r\nb", {"a\r\n", "b"}},
        {"a\n\nb\n", {"a\n", "\n", "b\n"}},
        {"a\rb", {"a\rb"}},
    };
    for (const Case& c : cases) {
        const Lines lines = split_lines_keeping_ends(c.text);
        EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(c.text);
        std::string joined;
        for (const auto line : lines)
            joined += line;
        EXPECT_EQ(joined, c.text);
    }
}

}  // namespace
}  // namespace brackwen
